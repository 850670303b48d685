// The self-update facility: reads its settings from the application context's "updater" entry,
// checks the launcher's release manifest, downloads, verifies and starts an update.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "platform/process.hpp"

namespace zorla::shell {

class AppHandle;

struct UpdaterSettings {
  std::string endpoint;      // the https address of the release manifest
  std::string pubkey;        // base64 of the minisign public key file
  std::string install_mode;  // "passive"
};

// The one parameter text an installer is opened with, built here so nothing quotes it again: an
// .exe installer's switches and the launcher's own arguments, or msiexec's for installing
// `package` with the launcher's arguments as the quoted LAUNCHAPPARGS property.
std::string exe_installer_parameters(const std::vector<std::string>& launcher_args);
std::string msi_installer_parameters(const std::string& package,
                                     const std::vector<std::string>& launcher_args);

// Reads and checks the settings; the error is the facility's text.
std::expected<UpdaterSettings, std::string> read_updater_settings(const base::Json& settings);

// What the facility takes from the program it updates.
struct UpdaterEnvironment {
  std::string current_version;  // the running program's semantic version
  std::string user_agent;
  std::string extra_ca_file;       // certificates trusted besides the system's store
  std::filesystem::path temp_dir;  // where a downloaded installer is written
  platform::ProcessStarter& processes;
  // The check and the download have each stalled when fewer than `stall_bytes` arrived within
  // the last `stall`; nothing else limits their time, so a server that accepts and then sends
  // nothing, or a byte now and then, can't hold either.
  std::chrono::milliseconds stall{60'000};
  uint64_t stall_bytes = 1024;
};

// A newer release found by the check.
struct FoundUpdate {
  std::string version;  // canonical semantic-version text
  std::string notes;
  std::string date;
  std::string url;
  std::string signature;  // base64 of the minisign signature file
};

// The release a manifest's body describes when it is newer than `current_version`, nothing
// when it isn't, or the facility's text of what is wrong with the manifest.
std::expected<std::optional<FoundUpdate>, std::string> read_update_manifest(
    std::string_view body, std::string_view current_version);

class Updater {
 public:
  using ChunkFn = std::function<void(size_t bytes)>;
  using DownloadedFn = std::function<void()>;

  // An updater from the application's "updater" settings, or the facility's text of the error.
  static std::expected<Updater, std::string> set_up(const AppHandle& app, UpdaterEnvironment env);

  Updater(UpdaterSettings settings, UpdaterEnvironment env);

  // The release newer than the running version, nothing when none is published, or the error.
  std::expected<std::optional<FoundUpdate>, std::string> check() const;

  // Downloads the update, verifies it, writes its installer to a new temporary folder, runs the
  // application's clean-up and starts the installer; once the start is accepted the process
  // ends at once with exit code 0. Returns only on failure, with the facility's text; the
  // application then runs on as it was.
  std::string download_and_install(AppHandle& app, const FoundUpdate& update,
                                   const ChunkFn& on_chunk,
                                   const DownloadedFn& on_downloaded) const;

 private:
  std::expected<std::optional<FoundUpdate>, std::string> read_manifest() const;
  // The update's bytes, read whole over https.
  std::expected<std::string, std::string> download(const FoundUpdate& update,
                                                   const ChunkFn& on_chunk) const;
  // Verifies `bytes`, writes the installer and starts it; returns only on failure.
  std::string install(AppHandle& app, const FoundUpdate& update, std::string bytes) const;

  UpdaterSettings settings_;
  UpdaterEnvironment env_;
};

}  // namespace zorla::shell
