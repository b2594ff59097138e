# Read by ctest after the discovered recorder tests. This case records while a busy loop holds every
# core this process may run on: beside other tests it would starve them, and they it.
set_tests_properties(RecorderTest.StarvedEventThreadOnABusyMachineSplicesNothingIntoChannelTwo PROPERTIES RUN_SERIAL TRUE)
