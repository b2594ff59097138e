// Where the speech models are looked for, as the launch needs to know it: whether they ship with
// the application (then nothing is downloaded) and whether the recogniser's files are all there.
#pragma once

namespace tovik {

// The models folder is the application's own, not the default recordings folder's ".models".
bool speechModelsShipWithApplication();
// The recogniser's six files are present in the models folder's "sayo" folder.
bool speechRecogniserFilesPresent();

}  // namespace tovik
