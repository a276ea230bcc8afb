/* Small LV2 plug-ins that the host tests load: each one shows one behaviour a host
 * must cope with (plain gain, dual-mono, reported latency, internal state (also per
 * channel in dual mono), the worker,
 * non-finite output, a render slower than real time, a generator that is no effect,
 * a filter cascade that costs what a real effect costs, and controls of every kind a
 * parameter editor draws: a level in dB, a toggle, an enumeration and a meter).
 * Every instance also notes whether it is connected (its controls) or freed on another
 * thread than the one that made it, and a state may hold its restore for as long as a
 * file it names exists (as a path, or as text mapped through the host's map-path). */
#define _POSIX_C_SOURCE 200809L
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>
#include <math.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define BASE "urn:tavrin:test#"

enum Kind { GAIN, MONO, LATENCY, STATE, WORKER, NAN_OUT, SLOW, TONE, FILTER, MONO_STATE, CONTROLS };

/* FILTER: a cascade of this many biquads per channel, a plug-in with a realistic cost. */
#define SECTIONS 24

typedef struct {
    enum Kind kind;
    const float* in[2];
    float* out[2];
    const float* gain;
    float* latency;
    const float* mute; /* CONTROLS */
    const float* mode;
    float* peak;
    float level;      /* STATE: halves after every run, down to 1/16 */
    float workerGain; /* WORKER: set from the worker's response */
    int scheduled;
    LV2_URID_Map* map;
    LV2_Worker_Schedule* schedule;
    pthread_t madeOn;
    float z[2][SECTIONS][2]; /* FILTER: per channel and section */
} Plugin;

static Plugin* create(enum Kind kind, const LV2_Feature* const* features) {
    Plugin* p = (Plugin*)calloc(1, sizeof(Plugin));
    if (!p)
        return NULL;
    p->kind = kind;
    p->madeOn = pthread_self();
    p->level = 1.0f;
    p->workerGain = 1.0f;
    for (int i = 0; features && features[i]; ++i) {
        if (!strcmp(features[i]->URI, LV2_URID__map))
            p->map = (LV2_URID_Map*)features[i]->data;
        else if (!strcmp(features[i]->URI, LV2_WORKER__schedule))
            p->schedule = (LV2_Worker_Schedule*)features[i]->data;
    }
    return p;
}

/* Controls connected, and instances freed, on another thread than the one that made
 * them (the render call connects the audio ports wherever it runs). */
static int foreignCalls;

LV2_SYMBOL_EXPORT int tavrin_test_foreign_calls(void) {
    return __atomic_load_n(&foreignCalls, __ATOMIC_SEQ_CST);
}

static void noteThread(const Plugin* p) {
    if (!pthread_equal(p->madeOn, pthread_self()))
        __atomic_add_fetch(&foreignCalls, 1, __ATOMIC_SEQ_CST);
}

static void connect(LV2_Handle h, uint32_t port, void* data) {
    Plugin* p = (Plugin*)h;
    const int mono = p->kind == MONO || p->kind == MONO_STATE;
    if (port >= (p->kind == TONE ? 1u : mono ? 2u : 4u))
        noteThread(p);
    if (p->kind == TONE) {
        if (port == 0)
            p->out[0] = (float*)data;
        return;
    }
    if (mono) {
        switch (port) {
        case 0:
            p->in[0] = (const float*)data;
            break;
        case 1:
            p->out[0] = (float*)data;
            break;
        case 2:
            p->gain = (const float*)data;
            break;
        }
        return;
    }
    switch (port) {
    case 0:
        p->in[0] = (const float*)data;
        break;
    case 1:
        p->in[1] = (const float*)data;
        break;
    case 2:
        p->out[0] = (float*)data;
        break;
    case 3:
        p->out[1] = (float*)data;
        break;
    case 4:
        if (p->kind == LATENCY)
            p->latency = (float*)data;
        else
            p->gain = (const float*)data;
        break;
    case 5:
        p->mute = (const float*)data;
        break;
    case 6:
        p->mode = (const float*)data;
        break;
    case 7:
        p->peak = (float*)data;
        break;
    }
}

static void run(LV2_Handle h, uint32_t n) {
    Plugin* p = (Plugin*)h;
    if (p->kind == TONE) {
        for (uint32_t i = 0; i < n; ++i)
            p->out[0][i] = 0.25f;
        return;
    }
    const int channels = p->kind == MONO || p->kind == MONO_STATE ? 1 : 2;
    if (p->kind == FILTER) {
        /* A gentle low-pass section (transposed direct form II), repeated. */
        const float b0 = 0.2f, b1 = 0.4f, b2 = 0.2f, a1 = -0.3f, a2 = 0.1f;
        for (int c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < n; ++i) {
                float x = p->in[c][i];
                for (int s = 0; s < SECTIONS; ++s) {
                    float* z = p->z[c][s];
                    const float y = b0 * x + z[0];
                    z[0] = b1 * x - a1 * y + z[1];
                    z[1] = b2 * x - a2 * y;
                    x = y;
                }
                p->out[c][i] = x;
            }
        return;
    }
    float g = p->gain ? *p->gain : 1.0f;
    if (p->kind == CONTROLS) {
        g = p->mute && *p->mute > 0.5f ? 0.0f : powf(10.0f, (p->gain ? *p->gain : 0.0f) / 20.0f);
        float peak = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < n; ++i) {
                p->out[c][i] = p->in[c][i] * g;
                peak = fmaxf(peak, fabsf(p->out[c][i]));
            }
        if (p->peak)
            *p->peak = peak;
        return;
    }
    if (p->kind == STATE || p->kind == MONO_STATE)
        g = p->level;
    if (p->kind == WORKER) {
        g = p->workerGain;
        if (!p->scheduled && p->schedule) {
            const float wanted = 0.25f;
            if (p->schedule->schedule_work(p->schedule->handle, sizeof wanted, &wanted) ==
                LV2_WORKER_SUCCESS)
                p->scheduled = 1;
        }
    }
    if (p->kind == LATENCY) {
        g = 1.0f;
        if (p->latency)
            *p->latency = 64.0f;
    }
    for (int c = 0; c < channels; ++c)
        for (uint32_t i = 0; i < n; ++i)
            p->out[c][i] = p->in[c][i] * g;
    if (p->kind == STATE && p->level > 1.0f / 16.0f)
        p->level *= 0.5f;
    /* MONO_STATE: only a run that hears something lowers the level, so the two sides
     * of a dual-mono pair end in different states. */
    if (p->kind == MONO_STATE && n > 0 && p->in[0][0] != 0.0f && p->level > 1.0f / 16.0f)
        p->level *= 0.5f;
    if (p->kind == NAN_OUT && n > 0)
        p->out[0][0] = NAN;
    if (p->kind == SLOW) {
        struct timespec t = {0, 20 * 1000 * 1000};
        nanosleep(&t, NULL);
    }
}

static void cleanup(LV2_Handle h) {
    noteThread((const Plugin*)h);
    free(h);
}

static LV2_URID levelKey(Plugin* p) {
    return p->map->map(p->map->handle, BASE "level");
}

/* State: the level lives only inside the plug-in, so only the state interface can
 * carry it. */
static LV2_State_Status save(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle sh,
                             uint32_t flags, const LV2_Feature* const* features) {
    (void)flags;
    (void)features;
    Plugin* p = (Plugin*)h;
    if (!p->map)
        return LV2_STATE_ERR_NO_FEATURE;
    const LV2_URID floatType = p->map->map(p->map->handle, "http://lv2plug.in/ns/ext/atom#Float");
    return store(sh, levelKey(p), &p->level, sizeof p->level, floatType,
                 LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

static void holdWhileThere(const char* path) {
    const struct timespec t = {0, 1000 * 1000};
    while (path[0] != '\0' && access(path, F_OK) == 0)
        nanosleep(&t, NULL);
}

static LV2_State_Status restore(LV2_Handle h, LV2_State_Retrieve_Function retrieve,
                                LV2_State_Handle sh, uint32_t flags,
                                const LV2_Feature* const* features) {
    (void)flags;
    Plugin* p = (Plugin*)h;
    if (!p->map)
        return LV2_STATE_ERR_NO_FEATURE;
    size_t size = 0;
    uint32_t type = 0;
    uint32_t vflags = 0;
    const void* v = retrieve(sh, levelKey(p), &size, &type, &vflags);
    if (v && size == sizeof(float))
        memcpy(&p->level, v, sizeof(float));
    /* A restore that lasts while the file at the path under "hold" exists. */
    const LV2_URID pathType = p->map->map(p->map->handle, LV2_ATOM__Path);
    const void* hold =
        retrieve(sh, p->map->map(p->map->handle, BASE "hold"), &size, &type, &vflags);
    if (hold && type == pathType && size > 0 && ((const char*)hold)[size - 1] == '\0')
        holdWhileThere((const char*)hold);
    /* The same for a path it kept as text and maps through the host's map-path feature. */
    const LV2_URID stringType = p->map->map(p->map->handle, LV2_ATOM__String);
    const void* kept =
        retrieve(sh, p->map->map(p->map->handle, BASE "holdMapped"), &size, &type, &vflags);
    const LV2_State_Map_Path* mapPath = NULL;
    const LV2_State_Free_Path* freePath = NULL;
    for (int i = 0; features && features[i]; ++i) {
        if (!strcmp(features[i]->URI, LV2_STATE__mapPath))
            mapPath = (const LV2_State_Map_Path*)features[i]->data;
        else if (!strcmp(features[i]->URI, LV2_STATE__freePath))
            freePath = (const LV2_State_Free_Path*)features[i]->data;
    }
    if (kept && type == stringType && size > 0 && ((const char*)kept)[size - 1] == '\0' &&
        mapPath && freePath) {
        char* absolute = mapPath->absolute_path(mapPath->handle, (const char*)kept);
        if (absolute)
            holdWhileThere(absolute);
        freePath->free_path(freePath->handle, absolute);
    }
    /* A negative level stands for a state that takes the host down as it is restored. */
    if (p->level < 0.0f)
        abort();
    return LV2_STATE_SUCCESS;
}

static LV2_Worker_Status work(LV2_Handle h, LV2_Worker_Respond_Function respond,
                              LV2_Worker_Respond_Handle rh, uint32_t size, const void* data) {
    (void)h;
    return respond(rh, size, data);
}

static LV2_Worker_Status workResponse(LV2_Handle h, uint32_t size, const void* data) {
    Plugin* p = (Plugin*)h;
    if (size == sizeof(float))
        memcpy(&p->workerGain, data, sizeof(float));
    return LV2_WORKER_SUCCESS;
}

static const LV2_State_Interface stateInterface = {save, restore};
static const LV2_Worker_Interface workerInterface = {work, workResponse, NULL};

static const void* extensionData(const char* uri) {
    if (uri && !strcmp(uri, LV2_STATE__interface))
        return &stateInterface;
    if (uri && !strcmp(uri, LV2_WORKER__interface))
        return &workerInterface;
    return NULL;
}

#define KIND_INSTANTIATE(K)                                                                        \
    static LV2_Handle instantiate_##K(const LV2_Descriptor* d, double rate, const char* b,         \
                                      const LV2_Feature* const* f) {                               \
        (void)d;                                                                                   \
        (void)rate;                                                                                \
        (void)b;                                                                                   \
        return create(K, f);                                                                       \
    }

KIND_INSTANTIATE(GAIN)
KIND_INSTANTIATE(MONO)
KIND_INSTANTIATE(LATENCY)
KIND_INSTANTIATE(STATE)
KIND_INSTANTIATE(WORKER)
KIND_INSTANTIATE(NAN_OUT)
KIND_INSTANTIATE(SLOW)
KIND_INSTANTIATE(TONE)
KIND_INSTANTIATE(FILTER)
KIND_INSTANTIATE(MONO_STATE)
KIND_INSTANTIATE(CONTROLS)

#define DESCRIPTOR(K, NAME, EXT)                                                                   \
    {BASE NAME, instantiate_##K, connect, NULL, run, NULL, cleanup, EXT}

static const LV2_Descriptor descriptors[] = {
    DESCRIPTOR(GAIN, "gain", extensionData),
    DESCRIPTOR(MONO, "mono", extensionData),
    DESCRIPTOR(LATENCY, "latency", extensionData),
    DESCRIPTOR(STATE, "state", extensionData),
    DESCRIPTOR(WORKER, "worker", extensionData),
    DESCRIPTOR(NAN_OUT, "nan", extensionData),
    DESCRIPTOR(SLOW, "slow", extensionData),
    DESCRIPTOR(TONE, "tone", extensionData),
    DESCRIPTOR(FILTER, "filter", extensionData),
    DESCRIPTOR(MONO_STATE, "monostate", extensionData),
    DESCRIPTOR(CONTROLS, "controls", extensionData),
    /* Test Gain again, with a working X11 window of its own. */
    DESCRIPTOR(GAIN, "window", extensionData),
};

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index < sizeof descriptors / sizeof descriptors[0] ? &descriptors[index] : NULL;
}
