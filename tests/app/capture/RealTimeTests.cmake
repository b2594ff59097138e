# Read by ctest after the discovered recorder tests. These compare a recording's length and the
# moments of its device changes with the wall clock, while the sound server renders in real time:
# they run alone, since other tests beside them on a machine of two cores starve the server and the
# recorder into gaps that are the machine's, not the recorder's.
set_tests_properties(
  RecorderTest.MicrophoneOnChannelOneAndSystemAudioOnChannelTwo
  RecorderTest.QuietOrSuspendedOutputGivesSilentChannelTwoAndKeepsTheLength
  RecorderTest.RemovingTheOnlyMicrophoneKeepsRecordingWithSilentChannelOneUntilItReturns
  RecorderTest.NewDefaultMicrophoneTakesOverChannelOne
  RecorderTest.NewDefaultOutputTakesOverChannelTwo
  RecorderTest.SoundServerThatRestartsLeavesASilentGapAndTheRightLength
  RecorderTest.SoundServerThatStaysAwayEndsTheRecordingWithTheMessageAndAPlayableFile
  RecorderTest.StarvedEventThreadOnABusyMachineSplicesNothingIntoChannelTwo
  PROPERTIES RUN_SERIAL TRUE)
