#pragma once

#include "helper/BundleManifest.h"
#include "helper/HelperWire.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tavrin::test {

/// A throwaway vendor key pair, fresh per fixture.
struct TestVendorKey {
    TestVendorKey();
    helper::VendorKey publicKey{};
    helper::SigningKey secretKey{};
    std::string publicBase64() const;
};

/// Writes a plug-in bundle: the given files (relative path → content), a manifest
/// listing them with `identifier` and `version`, signed by `key`.
std::filesystem::path
writeSignedBundle(const std::filesystem::path& bundle,
                  const std::map<std::string, std::string>& files, const TestVendorKey& key,
                  const std::string& version,
                  const std::string& identifier = "com.quarrowhill.tavrin.driver");

/// The usual two-file plug-in, with contents that differ per version.
std::map<std::string, std::string> pluginFiles(const std::string& version);

/// Every entry below `root` (links not followed): type, mode, owner and content.
std::map<std::string, std::string> snapshotTree(const std::filesystem::path& root);

/// The running test program, which the helper is told to trust in tests.
std::filesystem::path testProgramPath();

/// A TavrinHelper child process on a socket in `folder`, installing below
/// `folder`/root. Stopped by its pid, never by name.
class HelperProcess {
public:
    struct Options {
        std::filesystem::path folder;
        std::string socketName = "helper.sock";
        std::string vendorKeyBase64;
        std::optional<uid_t> privilegedUid;
        std::optional<gid_t> group;
        std::optional<std::filesystem::path> trustedProgram;
        bool crashBeforeRename = false;
    };
    /// The usual options: a private folder and a test vendor key.
    static Options options(const std::filesystem::path& folder, const TestVendorKey& key);
    explicit HelperProcess(Options options);
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    std::filesystem::path socketPath() const;
    std::filesystem::path root() const;
    std::filesystem::path pluginFolder() const;
    std::filesystem::path installedBundle() const;
    std::string log() const;
    /// Waits (up to a generous timeout) until the log holds `text`.
    bool waitForLog(const std::string& text) const;
    /// Waits until the process has ended; its exit signal, or 0.
    int waitForExit();
    pid_t pid() const { return pid_; }

private:
    Options options_;
    pid_t pid_ = -1;
    std::filesystem::path logPath_;
};

/// One call over the socket: the reply, or absent when the helper closed the
/// connection without one.
std::optional<helper::HelperReply> callHelper(const std::filesystem::path& socket,
                                              const helper::HelperRequest& request);
/// A connected socket to the helper (the caller sends the request).
int connectToHelper(const std::filesystem::path& socket);

} // namespace tavrin::test
