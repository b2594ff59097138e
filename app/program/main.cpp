// The tovik program: one tray application per user. Built with TOVIK_TEST_HOOKS it is tovik-test,
// the program with the test rig's hooks.
#include "app/files/RecordingsFolder.h"
#include "app/library/SyncFolder.h"
#include "app/preferences/AppLanguage.h"
#include "app/program/QueuedTranscription.h"
#include "app/shell/ControllerRecording.h"
#include "app/shell/DisplayCheck.h"
#include "app/shell/SingleInstance.h"
#include "app/shell/TerminationSignals.h"
#ifdef TOVIK_TEST_HOOKS
#include "app/shell/TestHooks.h"
#endif
#include "app/shell/TovikApp.h"
#include "app/transcription/Transcriber.h"
#include "speech/runtime/TorchScriptSession.h"

#include <QApplication>
#include <QSessionManager>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (const auto message = tovik::missingDisplayMessage()) {
        std::fprintf(stderr, "tovik: %s\n", message->c_str());
        return 1;
    }
    // Process-wide settings for the speech models' graphs, once, before anything loads one.
    if (const std::string note = tovik::prepareGraphRuntime(); !note.empty()) {
        std::fprintf(stderr, "tovik: %s\n", note.c_str());
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName("Tovik");
    QApplication::setQuitOnLastWindowClosed(false);

    tovik::SingleInstance instance;
    if (!instance.claim()) {
        if (tovik::SingleInstance::handOver()) {
            std::fprintf(stderr, "tovik: Tovik is running already; it was asked to come forward.\n");
            return 0;
        }
        std::fprintf(stderr, "tovik: another Tovik holds the session's name but does not answer.\n");
        return 1;
    }

    // The recording controller asks its questions through the application's alerts, which the
    // application makes; it is set right below, before anything can ask.
    tovik::TovikApp* shell = nullptr;
    tovik::AlertPrompts prompts([&shell](const tovik::Alert& alert) { return shell->ask(alert); });
    tovik::ControllerRecording* controller = nullptr;
    tovik::QueuedTranscription transcription([&shell](const tovik::Alert& alert) { return shell->ask(alert); },
                                             [&controller] { return controller->controller().libraryRoot(); });
    tovik::SyncFolder sync(tovik::sharedDefaults(), tovik::stagingFolder());
    auto recording =
        std::make_shared<tovik::ControllerRecording>(tovik::sharedDefaults(), &sync, prompts, transcription);
    controller = recording.get();

    tovik::TovikApp::Services services;
    services.recording = recording;
    services.sync = &sync;
    // The warm-up and the transcription queue share the one transcriber: a recogniser the warm-up
    // loaded is the one the first transcription finds.
    services.warmUp = [] { tovik::Transcriber::shared().loadSpeechModel({}); };
    services.speechModelLoads = [] {
        const auto& transcriber = tovik::Transcriber::shared();
        return tovik::SpeechModelLoads{transcriber.recogniserLoads(), transcriber.labellerLoads()};
    };
    services.modelsFolder = tovik::Transcriber::modelsFolder();
#ifdef TOVIK_TEST_HOOKS
    tovik::TestHooks hooks(services);
#endif
    tovik::TovikApp tovik(std::move(services));
    shell = &tovik;
#ifdef TOVIK_TEST_HOOKS
    hooks.attach(tovik);
#endif
    QObject::connect(&instance, &tovik::SingleInstance::reopenRequested, &tovik, &tovik::TovikApp::reopen);
    tovik::handleTerminationSignals([&tovik] { tovik.terminateAtOnce(); });
    // The end of the desktop session finalises a running recording like a termination signal.
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &tovik,
                     [&tovik](QSessionManager&) { tovik.willTerminate(); });
    tovik.launch();
    const int status = QApplication::exec();
    tovik.willTerminate();
    if (transcription.queue().transcribing() || tovik.warmingUp()) {
        // A transcription or a model load cannot be interrupted and may run for minutes: the
        // process ends without waiting for it rather than linger, unseen, holding the session's
        // name. The recording is complete; its transcript can be made again.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
