// TavrinTurtleProbe: reads Turtle that Tavrin did not write with the same RDF libraries
// Tavrin uses, in a process of its own, so that a text that crashes them costs the text
// and not Tavrin (features/pluginhost/TurtleProbe.h). Started by Tavrin, never by hand:
//   TavrinTurtleProbe text <file|-> [s]   a plug-in's saved state, parsed as the state
//                                         reader parses it
//   TavrinTurtleProbe bundle <folder> [s] an LV2 bundle: every description file the bundle
//                                         check follows, then lilv's loading of the bundle
// ([s]: the seconds of processor time it may take).
// It asks to die with the thread that started it, then limits itself (CPU time, address
// space, no files written, no core), then
// parses on a thread with a stack no larger than the threads of Tavrin's that parse the
// same text afterwards. For a bundle, a "read <identity> <file>" line for each file it
// read; then "done", exit 0.
// It judges nothing: Tavrin's own checks run on what it survived.

#include "features/pluginhost/detail/TurtleProbeProtocol.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <lilv/lilv.h>
#include <pthread.h>
#include <serd/serd.h>
#include <set>
#include <sord/sord.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace probe = tavrin::detail::turtleprobe;

namespace {

constexpr int kUsage = probe::kUsageStatus;
constexpr int kUnreadable = probe::kUnreadableStatus;

const uint8_t* u8(const char* text) {
    return reinterpret_cast<const uint8_t*>(text);
}

void limitSelf(rlim_t seconds) {
    const auto set = [](int resource, rlim_t soft, rlim_t hard) {
        const rlimit limit{soft, hard};
        setrlimit(resource, &limit);
    };
    set(RLIMIT_CPU, seconds, seconds + 1);
    set(RLIMIT_CORE, 0, 0);
    set(RLIMIT_FSIZE, 0, 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    set(RLIMIT_AS, probe::kAddressSpaceBytes, probe::kAddressSpaceBytes);
#endif
}

/// The whole of a regular file (or of standard input for "-"), at most kMaxFileBytes,
/// and the file's identity before it was read; false for anything else (a FIFO, a
/// device, a link, a giant).
bool readBounded(const std::string& path, std::string& out, struct stat& info) {
    int fd = 0;
    if (path != "-") {
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
            std::size_t(info.st_size) > probe::kMaxFileBytes) {
            ::close(fd);
            return false;
        }
    }
    out.clear();
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(chunk, std::size_t(n));
        if (out.size() > probe::kMaxFileBytes)
            break;
    }
    if (fd != 0)
        ::close(fd);
    return out.size() <= probe::kMaxFileBytes;
}

SerdStatus quiet(void*, const SerdError*) {
    return SERD_SUCCESS;
}

// ---- a plug-in's state: into a model, with the state reader's prefixes ---------------

int probeText(const std::string& path) {
    std::string text;
    struct stat info{};
    if (!readBounded(path, text, info))
        return kUnreadable;
    SordWorld* world = sord_world_new();
    sord_world_set_error_sink(world, quiet, nullptr);
    SordModel* model = sord_new(world, SORD_SPO | SORD_OPS, false);
    SerdEnv* env = serd_env_new(nullptr);
    for (const auto& [name, uri] : probe::kStatePrefixes)
        serd_env_set_prefix_from_strings(env, u8(name), u8(uri));
    SerdReader* reader = sord_new_reader(model, env, SERD_TURTLE, nullptr);
    serd_reader_set_strict(reader, true);
    serd_reader_set_error_sink(reader, quiet, nullptr);
    serd_reader_read_string(reader, u8(text.c_str()));
    // Nothing is freed: the process ends now.
    return 0;
}

// ---- a bundle: its description files as the bundle check follows them, then lilv -----

struct Walk {
    std::string bundle; ///< real path, no trailing slash
    SerdEnv* env = nullptr;
    std::deque<std::string> queue;
    std::set<std::string> seen;
    bool stop = false;
};

bool inside(const Walk& walk, const std::string& path) {
    return path.size() > walk.bundle.size() &&
           path.compare(0, walk.bundle.size(), walk.bundle) == 0 && path[walk.bundle.size()] == '/';
}

/// Whether a file IRI names a file inside the bundle, as written and as resolved (the
/// bundle check refuses any other: lilv would open it, and it may be a FIFO).
bool namesInside(const Walk& walk, const uint8_t* iri) {
    uint8_t* local = serd_file_uri_parse(iri, nullptr);
    if (local == nullptr)
        return false;
    const std::string named =
        std::filesystem::path(reinterpret_cast<const char*>(local)).lexically_normal().string();
    serd_free(local);
    char real[PATH_MAX];
    const bool resolved = ::realpath(named.c_str(), real) != nullptr;
    return (named == walk.bundle || inside(walk, named)) &&
           (!resolved || std::string(real) == walk.bundle || inside(walk, real));
}

bool percentEscapesWhole(const uint8_t* text, std::size_t length) {
    const auto hex = [](uint8_t c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] != '%')
            continue;
        if (i + 2 >= length || !hex(text[i + 1]) || !hex(text[i + 2]))
            return false;
        i += 2;
    }
    return true;
}

SerdStatus onBase(void* handle, const SerdNode* uri) {
    return serd_env_set_base_uri(static_cast<Walk*>(handle)->env, uri);
}

SerdStatus onPrefix(void* handle, const SerdNode* name, const SerdNode* uri) {
    return serd_env_set_prefix(static_cast<Walk*>(handle)->env, name, uri);
}

SerdStatus onStatement(void* handle, SerdStatementFlags, const SerdNode*, const SerdNode*,
                       const SerdNode* predicate, const SerdNode* object, const SerdNode*,
                       const SerdNode*) {
    auto& walk = *static_cast<Walk*>(handle);
    if (walk.stop)
        return SERD_SUCCESS;
    const auto expand = [&](const SerdNode* node) {
        return node->type == SERD_URI || node->type == SERD_CURIE
                   ? serd_env_expand_node(walk.env, node)
                   : serd_node_copy(node);
    };
    SerdNode p = expand(predicate);
    SerdNode o = expand(object);
    const bool fileIri = o.type == SERD_URI && o.buf != nullptr &&
                         std::strncmp(reinterpret_cast<const char*>(o.buf), "file:", 5) == 0;
    if (fileIri && (!percentEscapesWhole(o.buf, o.n_bytes) || !namesInside(walk, o.buf))) {
        // The bundle check refuses the bundle here, before lilv reads anything.
        walk.stop = true;
    } else if (fileIri && p.buf != nullptr &&
               std::strcmp(reinterpret_cast<const char*>(p.buf),
                           "http://www.w3.org/2000/01/rdf-schema#seeAlso") == 0 &&
               o.n_bytes >= 4 &&
               std::strcmp(reinterpret_cast<const char*>(o.buf + o.n_bytes - 4), ".ttl") == 0) {
        uint8_t* local = serd_file_uri_parse(o.buf, nullptr);
        char real[PATH_MAX];
        if (local != nullptr && ::realpath(reinterpret_cast<const char*>(local), real) != nullptr &&
            inside(walk, real) && walk.seen.insert(real).second) {
            if (int(walk.seen.size()) > probe::kMaxDescriptionFiles)
                walk.stop = true;
            else
                walk.queue.emplace_back(real);
        }
        serd_free(local);
    }
    serd_node_free(&p);
    serd_node_free(&o);
    return SERD_SUCCESS;
}

/// Parses one description file as the bundle check does; false when it does not parse
/// (the check refuses the bundle there).
bool parseDescription(Walk& walk, const std::string& file, const std::string& text) {
    SerdNode base = serd_node_new_file_uri(u8(file.c_str()), nullptr, nullptr, true);
    walk.env = serd_env_new(&base);
    SerdReader* reader =
        serd_reader_new(SERD_TURTLE, &walk, nullptr, onBase, onPrefix, onStatement, nullptr);
    serd_reader_set_strict(reader, true);
    serd_reader_set_error_sink(reader, quiet, nullptr);
    const SerdStatus status = serd_reader_read_string(reader, u8(text.c_str()));
    serd_reader_free(reader);
    serd_env_free(walk.env);
    walk.env = nullptr;
    serd_node_free(&base);
    return status == SERD_SUCCESS;
}

int probeBundle(const std::string& path) {
    char real[PATH_MAX];
    if (::realpath(path.c_str(), real) == nullptr)
        return kUnreadable;
    Walk walk;
    walk.bundle = real;
    walk.queue.push_back(walk.bundle + "/manifest.ttl");
    walk.seen.insert(walk.queue.front());
    std::string text;
    for (bool first = true; !walk.queue.empty() && !walk.stop; first = false) {
        const std::string file = walk.queue.front();
        walk.queue.pop_front();
        struct stat info{};
        if (!readBounded(file, text, info)) {
            // A missing seeAlso file is read by nobody; anything else ends the check.
            if (!first && ::access(file.c_str(), F_OK) != 0)
                continue;
            return 0;
        }
        // What Tavrin keeps the verdict with: the file as it was before it was read.
        std::printf(
            "read %llu %llu %lld %lld %ld %lld %ld %s\n",
            static_cast<unsigned long long>(info.st_dev),
            static_cast<unsigned long long>(info.st_ino), static_cast<long long>(info.st_size),
            static_cast<long long>(info.st_mtim.tv_sec), info.st_mtim.tv_nsec,
            static_cast<long long>(info.st_ctim.tv_sec), info.st_ctim.tv_nsec, file.c_str());
        if (!parseDescription(walk, file, text))
            return 0; // refused by the bundle check: lilv never sees it
    }
    if (walk.stop)
        return 0;
    // lilv's loading, as discovery and the installer's scratch world load the bundle.
    LilvWorld* world = lilv_world_new();
    LilvNode* no = lilv_new_bool(world, false);
    lilv_world_set_option(world, LILV_OPTION_DYN_MANIFEST, no);
    LilvNode* none = lilv_new_string(world, "");
    lilv_world_set_option(world, LILV_OPTION_LV2_PATH, none);
    SerdNode uri = serd_node_new_file_uri(u8((walk.bundle + "/").c_str()), nullptr, nullptr, true);
    LilvNode* bundle = lilv_new_uri(world, reinterpret_cast<const char*>(uri.buf));
    lilv_world_load_bundle(world, bundle);
    lilv_world_load_specifications(world);
    lilv_world_load_plugin_classes(world);
    // A plug-in's data files are parsed when it is first asked about.
    LilvNode* type = lilv_new_uri(world, "http://www.w3.org/1999/02/22-rdf-syntax-ns#type");
    const LilvPlugins* plugins = lilv_world_get_all_plugins(world);
    LILV_FOREACH(plugins, i, plugins) {
        LilvNodes* types = lilv_plugin_get_value(lilv_plugins_get(plugins, i), type);
        lilv_nodes_free(types);
    }
    // Nothing is freed: the process ends now.
    return 0;
}

struct Job {
    std::string mode;
    std::string path;
    int status = kUsage;
};

void* run(void* arg) {
    auto& job = *static_cast<Job*>(arg);
    if (job.mode == probe::kTextMode)
        job.status = probeText(job.path);
    else if (job.mode == probe::kBundleMode)
        job.status = probeBundle(job.path);
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "TavrinTurtleProbe: started by Tavrin, not by hand\n");
        return kUsage;
    }
    // It dies with the thread of Tavrin's that waits for it, however that ends (a quit,
    // a kill, a crash); and should that be gone already, nobody waits for its answer.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (const char* parent = std::getenv(probe::kParentVariable);
        parent != nullptr && std::atol(parent) != long(::getppid()))
        _exit(kUsage);
    const std::string mode = argv[1];
    const int least = mode == probe::kBundleMode ? probe::kBundleSeconds : probe::kTextSeconds;
    const int given = argc == 4 ? std::atoi(argv[3]) : 0;
    limitSelf(rlim_t(std::clamp(given, least, probe::kMaxSeconds)));
    // A line as soon as it is written: what was read before a crash is still said.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Job job{mode, argv[2]};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, probe::kStackBytes);
    pthread_t thread;
    if (pthread_create(&thread, &attributes, run, &job) != 0)
        return kUnreadable;
    pthread_join(thread, nullptr);
    if (job.status == 0)
        std::printf("%s\n", probe::kDone);
    std::fflush(stdout);
    // No destructors, no leak report: what was parsed goes with the process.
    _exit(job.status);
}
