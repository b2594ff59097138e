/*
 * Runs a PulseAudio context on its own loop thread and turns the server's asynchronous replies
 * into blocking reads. A reader takes the lock, sends a request and sleeps in await(), while the
 * callbacks fill a struct on the reader's stack and signal when the reply ends. Context state
 * changes use the same signal, so a lost server also wakes a waiting reader. Waits need the lock
 * held by the calling thread, and never run on the loop thread itself.
 */
#include "app/capture/PulseConnection.h"

#include "speech/runtime/platform/PlatformSupport.h"

#include <unistd.h>

namespace tovik {

namespace {

std::string property(const pa_proplist* properties, const char* key) {
    const char* value = properties ? pa_proplist_gets(properties, key) : nullptr;
    return cStringToString(value);
}

struct Collect {
    const PulseConnection* connection;
    SoundServerSnapshot* snapshot;
};

void serverInfoArrived(pa_context*, const pa_server_info* info, void* userdata) {
    auto* collect = static_cast<Collect*>(userdata);
    if (info) {
        collect->snapshot->defaultSource = cStringToString(info->default_source_name);
        collect->snapshot->defaultSink = cStringToString(info->default_sink_name);
    }
    collect->connection->signal();
}

// What sources and sinks have in common; the server describes them in two look-alike structs.
template <typename Info>
SoundDevice describe(const Info& info) {
    SoundDevice device;
    device.index = info.index;
    device.name = cStringToString(info.name);
    device.description = cStringToString(info.description);
    device.channels = info.sample_spec.channels;
    device.rate = info.sample_spec.rate;
    device.channelMap = info.channel_map;
    device.bus = property(info.proplist, PA_PROP_DEVICE_BUS);
    device.formFactor = property(info.proplist, PA_PROP_DEVICE_FORM_FACTOR);
    device.deviceClass = property(info.proplist, PA_PROP_DEVICE_CLASS);
    return device;
}

void sourceArrived(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* collect = static_cast<Collect*>(userdata);
    // A list callback runs once per item and a last time with a nonzero eol, positive at the end
    // and negative on an error. Only that last call has no item, and only it needs to wake the
    // reader.
    if (eol != 0 || !info) {
        collect->connection->signal();
        return;
    }
    SoundDevice device = describe(*info);
    // Either sign is enough: a source tied to sink 3 is a monitor whatever its class says, and one
    // tied to no sink still counts when its class is "monitor".
    device.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX || device.deviceClass == "monitor";
    collect->snapshot->sources.push_back(std::move(device));
}

void sinkArrived(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* collect = static_cast<Collect*>(userdata);
    if (eol != 0 || !info) {
        collect->connection->signal();
        return;
    }
    SoundDevice device = describe(*info);
    device.monitorSource = cStringToString(info->monitor_source_name);
    collect->snapshot->sinks.push_back(std::move(device));
}

}  // namespace

PulseConnection::PulseConnection(const char* clientName) {
    mainloop_ = pa_threaded_mainloop_new();
    if (!mainloop_) {
        throw PulseFailure{PA_ERR_INTERNAL};
    }
    context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), clientName);
    if (!context_) {
        pa_threaded_mainloop_free(mainloop_);
        throw PulseFailure{PA_ERR_INTERNAL};
    }
    // Set before the loop starts and the connection begins, so that no state change goes by
    // without waking the wait below.
    pa_context_set_state_callback(context_, stateChanged, this);
    if (pa_threaded_mainloop_start(mainloop_) < 0) {
        pa_context_unref(context_);
        pa_threaded_mainloop_free(mainloop_);
        throw PulseFailure{PA_ERR_INTERNAL};
    }
    int failure = 0;
    {
        Lock lock(*this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            failure = pa_context_errno(context_);
        } else {
            // The state is read before each wait, with the lock held. It can change only while
            // wait() has let the lock go, so no wake-up falls between the check and the sleep.
            for (;;) {
                pa_context_state_t state = pa_context_get_state(context_);
                if (state == PA_CONTEXT_READY) {
                    // Set only here, so a failure while still connecting is thrown to the caller
                    // and never reaches the lost handler.
                    ready_ = true;
                    break;
                }
                if (!PA_CONTEXT_IS_GOOD(state)) {
                    failure = pa_context_errno(context_);
                    break;
                }
                wait();
            }
        }
    }
    if (failure != 0) {
        // Outside the lock's block: stopping joins the loop thread, which needs the lock to
        // finish. The destructor does not run after a throw, so everything is released here.
        pa_threaded_mainloop_stop(mainloop_);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        pa_threaded_mainloop_free(mainloop_);
        throw PulseFailure{failure};
    }
}

PulseConnection::~PulseConnection() {
    {
        Lock lock(*this);
        // Cleared first, so that our own disconnect is not reported as a lost server.
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
    }
    pa_threaded_mainloop_stop(mainloop_);
    pa_context_unref(context_);
    pa_threaded_mainloop_free(mainloop_);
}

int PulseConnection::errorCode() const {
    int code = pa_context_errno(context_);
    return code != 0 ? code : PA_ERR_UNKNOWN;
}

PulseConnection::Lock::Lock(const PulseConnection& connection) : mainloop_(connection.mainloop_) {
    pa_threaded_mainloop_lock(mainloop_);
}

PulseConnection::Lock::~Lock() {
    pa_threaded_mainloop_unlock(mainloop_);
}

bool PulseConnection::await(pa_operation* operation) const {
    if (!operation) {
        return false;
    }
    // A signal wakes every waiter, whatever it was for, so the operation's own state decides. If
    // the context fails meanwhile, the operation is cancelled and the result is still true: it
    // says that the request was sent, not that the reply is complete.
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
            pa_operation_cancel(operation);
            break;
        }
        wait();
    }
    pa_operation_unref(operation);
    return true;
}

void PulseConnection::wait() const {
    pa_threaded_mainloop_wait(mainloop_);
}

void PulseConnection::signal() const {
    pa_threaded_mainloop_signal(mainloop_, 0);
}

void PulseConnection::setLostHandler(std::function<void()> lost) {
    lost_ = std::move(lost);
}

void PulseConnection::stateChanged(pa_context* context, void* userdata) {
    auto* self = static_cast<PulseConnection*>(userdata);
    // Waiters look at the state themselves; whoever records must also hear of a loss.
    self->signal();
    if (self->ready_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
        // Cleared before the handler runs, so one connection reports at most one loss.
        self->ready_ = false;
        if (self->lost_) self->lost_();
    }
}

namespace {

struct CollectInputs {
    const PulseConnection* connection;
    std::vector<SinkInput>* inputs;
    std::string processId;
    std::string hostName;
};

void sinkInputArrived(pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
    auto* collect = static_cast<CollectInputs*>(userdata);
    if (eol != 0 || !info) {
        collect->connection->signal();
        return;
    }
    SinkInput input;
    input.index = info->index;
    input.sink = info->sink;
    input.channelMap = info->channel_map;
    // The server copies each client's process into its streams' properties. A process of the
    // same number on another computer (a network server) is not this one.
    const std::string host = property(info->proplist, PA_PROP_APPLICATION_PROCESS_HOST);
    input.own = property(info->proplist, PA_PROP_APPLICATION_PROCESS_ID) == collect->processId &&
                (host.empty() || host == collect->hostName);
    collect->inputs->push_back(input);
}

}  // namespace

std::vector<SinkInput> readSinkInputs(const PulseConnection& connection) {
    std::vector<SinkInput> inputs;
    // Zeroed, and the last byte is kept out of the call, so even a cut-off name ends in a null.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    CollectInputs collect{&connection, &inputs, std::to_string(::getpid()), host};
    PulseConnection::Lock lock(connection);
    connection.await(pa_context_get_sink_input_info_list(connection.context(), sinkInputArrived, &collect));
    return inputs;
}

SoundServerSnapshot readSoundServer(const PulseConnection& connection) {
    SoundServerSnapshot snapshot;
    Collect collect{&connection, &snapshot};
    // Held across all three requests, but each wait releases it, so the server may change in
    // between: a default can name a device that neither list holds. A request that fails leaves
    // its part empty.
    PulseConnection::Lock lock(connection);
    pa_context* context = connection.context();
    connection.await(pa_context_get_server_info(context, serverInfoArrived, &collect));
    connection.await(pa_context_get_source_info_list(context, sourceArrived, &collect));
    connection.await(pa_context_get_sink_info_list(context, sinkArrived, &collect));
    return snapshot;
}

}  // namespace tovik
