/*
 * Runs a dictation from start to delivered text: capture, recognition, then handing the text to
 * the front application. `capture_` marks one that is starting or listening, `listeningSince_` one
 * that really listens, and `busy_` one being recognised. The start and the recognition run in the
 * background and report back to this object; a start's report counts only while its capture is
 * still the current one. Ending, cancelling and destruction all go through stopCapture, which
 * gives back the keys and stops the limit timer. Services that were not given get a default in the
 * constructor.
 */
#include "app/shell/Dictation.h"

#include "app/capture/DictationCapture.h"
#include "app/strings/StringTable.h"
#include "app/threads/HandOff.h"
#include "speech/runtime/platform/PlatformSupport.h"

#include <QTimer>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace tovik {

namespace {

std::string notStartedTitle() {
    return localizedText("dictate.notStarted", "Dicteren niet gestart");
}

// Whether the text ends in white space (a space, a tab, a line break) already.
bool endsInWhiteSpace(const std::string& text) {
    // The cast is needed because isspace is undefined for negative values, which the bytes of a
    // letter such as "ë" in UTF-8 can be where char is signed.
    return !text.empty() && std::isspace(static_cast<unsigned char>(text.back()));
}

}  // namespace

Dictation::Dictation(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)), limitTimer_(std::make_unique<QTimer>()) {
    if (!services_.makeCapture) {
        services_.makeCapture = [] { return std::make_unique<DictationCapture>(); };
    }
    if (!services_.deliver) {
        services_.deliver = [this](const QString& text, bool paste, std::function<void(const PasteResult&)> done) {
            pasting_ = FrontAppPaste::start(text, paste, std::move(done));
        };
    }
    if (!services_.frontApplication) services_.frontApplication = [] { return activeWindowClass(); };
    limitTimer_->setSingleShot(true);
    // At the time limit the text is delivered with paste off, unlike a dictation ended through
    // finish.
    connect(limitTimer_.get(), &QTimer::timeout, this, [this] { finishDictation(false); });
}

Dictation::~Dictation() {
    if (capture_) {
        stopCapture();
    }
}

void Dictation::changed() {
    services_.refresh();
    Q_EMIT stateChanged();
}

void Dictation::alert(Alert shown) {
    // Kept before the signal goes out, so a listener to stateChanged already finds this alert.
    lastAlert_ = shown;
    Q_EMIT stateChanged();
    services_.alert(shown);
}

void Dictation::start() {
    // A second start during a dictation is ignored silently; during the recognition of the last
    // one it beeps.
    if (capture_) return;
    if (busy_) {
        services_.beep();
        return;
    }
    if (const std::optional<std::string> missing = services_.missingModels()) {
        alert({notStartedTitle(), *missing, {"OK"}});
        return;
    }
    services_.pausePlayer();
    std::shared_ptr<DictationCapture> capture = services_.makeCapture();
    // Set before the background start is done, so that a second start is turned away and finish or
    // cancel has something to stop meanwhile.
    capture_ = capture;
    auto allowed = services_.microphoneAllowed;
    // A count and not a flag: after a cancel, a new start can begin while the old one is still
    // waiting.
    ++startsPending_;
    // The start waits for the sound server on another thread; whatever it finds comes back here,
    // where it counts only while this capture is still the dictation's.
    runInBackground(
        pool_, this,
        [allowed, capture]() -> std::optional<std::string> {
            if (!allowed()) {
                return localizedText("error.micDenied",
                                     "Tovik vindt geen microfoon. Kijk in de geluidsinstellingen (pavucontrol, tab "
                                     "Invoerapparaten) of er een microfoon is en of hij niet gedempt staat, en of de "
                                     "geluidsserver (PulseAudio of PipeWire) draait.");
            }
            try {
                capture->start();
            } catch (const MessageError& error) {
                return error.message();
            }
            return std::nullopt;
        },
        [this, capture](const std::optional<std::string>& failure) {
            // Counted down for outdated starts too, before startFailed or listen drops their
            // result.
            --startsPending_;
            if (failure) {
                startFailed(capture, *failure);
            } else {
                listen(capture);
            }
        });
    changed();
}

void Dictation::startFailed(const std::shared_ptr<DictationCapture>& capture, const std::string& text) {
    // The failure of a start that was cancelled or replaced must not end the present dictation or
    // show an alert.
    if (capture_ != capture) return;
    capture_->stop();
    capture_.reset();
    changed();
    alert({notStartedTitle(), text, {"OK"}});
}

void Dictation::listen(const std::shared_ptr<DictationCapture>& capture) {
    // Ended or cancelled while the start was on its way: the capture was stopped already.
    if (capture_ != capture) return;
    qCInfo(dictationLog(), "start: listening, frontmost %s", services_.frontApplication().c_str());
    if (stopKeys) stopKeys(true);
    // The limit runs from here and not from start, so waiting for the sound server takes nothing
    // off the time to speak.
    limitTimer_->start(services_.limit);
    listeningSince_ = services_.now();
    changed();
    services_.warmUp();
}

std::optional<Dictation::Captured> Dictation::stopCapture() {
    if (!capture_) return std::nullopt;
    // The local pointer keeps the capture alive for stop and micName, while the dictation already
    // counts as ended.
    std::shared_ptr<DictationCapture> capture = std::move(capture_);
    capture_.reset();
    // The keys were taken when it began to listen.
    if (listeningSince_ && stopKeys) stopKeys(false);
    listeningSince_.reset();
    limitTimer_->stop();
    DictationCapture::Result result = capture->stop();
    // Without a sample rate there is no usable audio, and callers may divide by the rate of what
    // they do get.
    if (result.rate <= 0) return std::nullopt;
    return Captured{std::move(result.samples), result.rate, capture->micName()};
}

void Dictation::finish(const QString& reason) {
    qCInfo(dictationLog(), "stop: %s", qPrintable(reason));
    finishDictation(true);
}

void Dictation::dictateFromMenu() {
    if (capture_) {
        finish("menu");
    } else {
        start();
    }
}

void Dictation::finishDictation(bool paste) {
    // Copied first, because stopCapture clears it and the check for a broken input below needs it.
    const std::optional<Clock::time_point> since = listeningSince_;
    std::optional<Captured> captured = stopCapture();
    if (!captured) {
        qCInfo(dictationLog(), "finish: nothing was capturing");
        changed();
        return;
    }
    // 24000 samples at a rate of 48000 make 0.5 s.
    const double seconds = captured->rate > 0 ? static_cast<double>(captured->samples.size()) / captured->rate : 0;
    qCInfo(dictationLog(), "finish: %.1f s of audio, paste %d", seconds, paste ? 1 : 0);
    if (static_cast<double>(captured->samples.size()) > minimumSeconds * captured->rate) {
        float peak = 0;
        // Takes the size without the sign, so a sample of -0.4 counts as 0.4; one sample above
        // silentPeak is enough to go on to recognition.
        for (float sample : captured->samples) peak = std::max(peak, std::fabs(sample));
        if (peak <= silentPeak) {
            qCInfo(dictationLog(), "finish: silent microphone");
            changed();
            const std::string name = captured->micName.empty() ? "?" : captured->micName;
            alert({localizedText("dictate.silent.title", "Niets gehoord"),
                             localizedText("dictate.silent.text",
                                           "De microfoon “%@” gaf alleen stilte. Kies je microfoon in het menu "
                                           "Microfoon. Is de klep dicht, dan staat de ingebouwde microfoon uit.",
                                           {name}),
                             {"OK"}});
            return;
        }
        // Set before changed, so a refresh shows the recognition; it holds off a new start until
        // recognize reports back.
        busy_ = true;
        changed();
        recognize(std::move(captured->samples), captured->rate, paste);
        return;
    }
    // Too short to recognise: a quick press and release says nothing, but a dictation that
    // listened for a while and got no audio has a broken input.
    if (since && services_.now() - *since > std::chrono::seconds(1)) {
        qCWarning(dictationLog(), "finish: no audio came in");
        services_.beep();
    }
    changed();
}

// Moves the samples on to the background task instead of copying them, which is why that lambda is
// mutable. Exceptions become an error text there, so the part that reports back has one result to
// judge: no text is a failure, an empty text means nothing was recognised.
void Dictation::recognize(std::vector<float> samples, double rate, bool paste) {
    struct Recognized {
        std::optional<std::string> text;
        std::string error;
    };
    auto transcribe = services_.transcribe;
    runInBackground(
        pool_, this,
        [transcribe, samples = std::move(samples), rate]() mutable {
            try {
                return Recognized{transcribe(std::move(samples), rate), {}};
            } catch (const MessageError& error) {
                return Recognized{std::nullopt, error.message()};
            } catch (const std::exception& error) {
                return Recognized{std::nullopt, error.what()};
            }
        },
        [this, paste](const Recognized& result) {
            // Cleared before success or failure is looked at, so no outcome leaves the dictation
            // blocked.
            busy_ = false;
            changed();
            if (!result.text) {
                qCWarning(dictationLog(), "recognize: failed: %s", result.error.c_str());
                alert({localizedText("dictate.failed", "Dicteren mislukt"), result.error, {"OK"}});
                return;
            }
            qCInfo(dictationLog(), "recognize: %ld characters",
                   static_cast<long>(QString::fromStdString(*result.text).size()));
            if (result.text->empty()) {
                services_.beep();
                return;
            }
            // The added space keeps the next dictation from running on to this one: "goed" goes
            // out as "goed ", while a text ending in a line break stays as it is.
            deliver(endsInWhiteSpace(*result.text) ? *result.text : *result.text + " ", paste);
        });
}

void Dictation::deliver(const std::string& text, bool paste) {
    services_.deliver(QString::fromStdString(text), paste, [this](const PasteResult& result) {
        qCInfo(dictationLog(), "deliver: %s", pasteOutcomeName(result.outcome));
        // Stored before the hint, whose callbacks may then read this outcome.
        lastOutcome_ = result.outcome;
        lastWayland_ = result.wayland;
        if (result.outcome == PasteOutcome::secureInput) services_.playSound("Funk");
        if (result.outcome == PasteOutcome::notAllowed || result.outcome == PasteOutcome::secureInput) {
            showPasteHint();
        }
        Q_EMIT stateChanged();
    });
}

void Dictation::showPasteHint() {
    const Clock::time_point until = services_.now() + pasteHintDuration;
    pasteHintUntil_ = until;
    if (onPasteHint) onPasteHint();
    changed();
    // A newer hint keeps its own deadline.
    QTimer::singleShot(pasteHintDuration + std::chrono::milliseconds(50), this, [this, until] {
        if (pasteHintUntil_ == until) {
            pasteHintUntil_.reset();
            changed();
        }
    });
}

void Dictation::cancel() {
    // The audio is dropped. A start still on its way finds its capture replaced and does nothing,
    // but a recognition already running goes on and delivers.
    stopCapture();
    changed();
}

}  // namespace tovik

#include "moc_Dictation.cpp"
