// The transcriber's models: the recogniser and the labeller loaded on first use. A load is reported
// with the time it is expected to take, longer while a model has not yet worked with this build.
// (The models folder and the files missing from it are in TranscriberModelFiles.cpp.)
#include "app/transcription/Transcriber.h"

#include "app/strings/StringTable.h"
#include "app/transcription/TranscriberSettings.h"
#include "app/transcripts/TranscriberError.h"
#include "speech/recognition/Sayo.h"
#include "speech/runtime/platform/PlatformSupport.h"
#include "speech/speakers/Hulo.h"

#include <chrono>

namespace tovik {

namespace fs = std::filesystem;

std::string Transcriber::appBuildVersion() {
    // The build number of this program, as the version of the project that built it.
#ifdef TOVIK_BUILD_VERSION
    return TOVIK_BUILD_VERSION;
#else
    return "";
#endif
}

bool Transcriber::modelPrepared(const std::string& model) const {
    // The build is compared by equality, so a model prepared by any other build, older or newer,
    // counts as not prepared and its next load is announced as a first one.
    return settings_.preparedBuild(model) == build_;
}

void Transcriber::markModelPrepared(const std::string& model) { settings_.setPreparedBuild(model, build_); }

Sayo& Transcriber::loadSpeechModel(const StatusCallback& onLoading) {
    // Held through the whole load: a second caller waits here and then finds sayo_ set, instead of
    // loading the model twice. The mutex is not recursive, which is why onLoading, called below,
    // may not come back into a method that locks it.
    std::lock_guard lock(mutex_);
    if (sayo_) {
        lastLoadSeconds_ = 0;
        return *sayo_;
    }
    // Checked before the report and the counter, so absent files are neither announced nor counted
    // as a load.
    if (missingRecogniserFile(modelsFolder_)) throw TranscriberError(missingModelsMessage(modelsFolder_));
    const bool prepared = modelPrepared("sayo");
    // Expected seconds: 20 for a first load with this build; after that the stored time of the
    // last load, so 6.5 stored gives 6.5, and 4 when nothing above zero is stored.
    double expected = 20;
    if (prepared) {
        const double stored = settings_.sayoLoadSeconds().value_or(0);
        expected = stored > 0 ? stored : 4;
    }
    report(onLoading, Status::loading(Model::speech, !prepared, expected));
    // Started after the report, so time spent in the callback does not end up in the stored load
    // time.
    const auto started = std::chrono::steady_clock::now();
    ++recogniserLoads_;
    std::unique_ptr<Sayo> loaded;
    try {
        // Loaded into a local: when this throws, sayo_ stays empty and nothing is marked as
        // prepared, so the next request tries again.
        loaded = Sayo::load(recogniserFolder().string(), std::nullopt);
    } catch (const std::exception& error) {
        throw TranscriberError(localizedText("models.loadFailed",
                                             "Het spraakmodel kon niet geladen worden (%@). scripts/fetch-models "
                                             "controleert elk bestand tegen het lock-bestand van de modellen en "
                                             "haalt een beschadigd bestand opnieuw op.",
                                             {std::string(error.what())}));
    }
    lastLoadSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    markModelPrepared("sayo");
    settings_.setSayoLoadSeconds(lastLoadSeconds_);
    sayo_ = std::move(loaded);
    return *sayo_;
}

double Transcriber::lastLoadSeconds() const {
    std::lock_guard lock(mutex_);
    return lastLoadSeconds_;
}

bool Transcriber::labellerPresent() const { return Hulo::isAvailable(labellerFolder().string(), std::nullopt); }

std::shared_ptr<Hulo> Transcriber::loadLabeller(const StatusCallback& onLoading) {
    if (!labellerPresent()) throw TranscriberError(missingSpeakerModelMessage(modelsFolder_));
    std::shared_ptr<Hulo> hulo;
    bool firstRun = false;
    {
        std::lock_guard lock(mutex_);
        if (!hulo_) {
            hulo_ = std::make_shared<Hulo>(labellerFolder().string(), hulo::ModelVariant::fp16,
                                           ComputeUnits::cpuAndAccelerator);
            ++labellerLoads_;
        }
        // The caller gets shared ownership and runs the labeller after the lock is released.
        hulo = hulo_;
        firstRun = !huloLoaded_;
    }
    // Reported outside the lock, unlike the recogniser's load. Until markLabellerLoaded has run,
    // each call gets here, so a failed first run is announced again on the next try.
    if (firstRun) {
        const bool prepared = modelPrepared("hulo");
        report(onLoading, Status::loading(Model::speakers, !prepared, prepared ? 5 : 15));
    }
    return hulo;
}

// Called by labelSpeakers once a run has succeeded; this is what ends the loading reports of
// loadLabeller and makes later processes of the same build expect 5 seconds rather than 15.
void Transcriber::markLabellerLoaded() {
    std::lock_guard lock(mutex_);
    huloLoaded_ = true;
    markModelPrepared("hulo");
}

}  // namespace tovik
