#include "shell/updater.hpp"

#include <array>
#include <chrono>
#include <cstdlib>
#include <new>

#include "base/http_client.hpp"
#include "base/minisign.hpp"
#include "base/semver.hpp"
#include "base/utf8.hpp"
#include "platform/cmdline.hpp"
#include "platform/file.hpp"
#include "platform/open.hpp"
#include "platform/system.hpp"
#include "shell/application.hpp"
#include "shell/call.hpp"
#include "shell/zip_reader.hpp"

namespace zorla::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds CONNECT_LIMIT{10'000};
// The manifest is a few hundred bytes; anything near this is not one, and is not read further.
constexpr size_t MANIFEST_LIMIT = 1024 * 1024;
constexpr std::string_view PLATFORM = "windows-x86_64";
constexpr std::string_view MSI_SIGNATURE = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

std::string describe(const base::HttpError& error, std::string_view what) {
  if (error.not_https) {
    return "the " + std::string(what) + " redirected to an address that isn't https";
  }
  if (error.stalled) return "the " + std::string(what) + " stalled";
  switch (error.kind) {
    // The library's own words (error.detail) stay out: they would reach the page.
    case base::HttpFailure::no_head:
      return "could not reach the " + std::string(what);
    case base::HttpFailure::body_broken:
      return "the " + std::string(what) + " stopped answering";
    // Not reached today (the manifest read answers its own limit first, the download sets
    // none), but every kind of failure keeps its words.
    case base::HttpFailure::too_large:
      return "the " + std::string(what) + " sent more than expected";
    case base::HttpFailure::stopped:
      break;
  }
  return "the " + std::string(what) + " request was stopped";
}

std::string json_text(const base::Json& object, std::string_view key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string lower_ascii(std::string s) {
  for (auto& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Whether Windows takes `name` for a device rather than a file: CON, PRN, AUX, NUL, COM0 to COM9
// and LPT0 to LPT9 (also with a superscript 1 to 3), in any letter case, before any extension
// and trailing spaces. Writing the installer there would not make a file.
bool is_device_name(std::string_view name) {
  std::string stem = lower_ascii(std::string(name.substr(0, name.find('.'))));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return true;
  if (!stem.starts_with("com") && !stem.starts_with("lpt")) return false;
  const std::string_view number = std::string_view(stem).substr(3);
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\u00b9" ||
         number == "\u00b2" || number == "\u00b3";
}

// The plain file name an archive entry's file is written under: the part after the last folder
// separator or drive colon, so it can only name a file inside our folder; nothing when no such
// name is left, it holds a character Windows refuses in file names, or it names a device.
std::optional<std::string> entry_file_name(std::string_view name) {
  const auto cut = name.find_last_of("/\\:");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  if (name.empty() || name == "." || name == ".." || is_device_name(name)) return std::nullopt;
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 ||
        std::string_view("<>\"|?*").find(c) != std::string_view::npos) {
      return std::nullopt;
    }
  }
  return std::string(name);
}

enum class InstallerKind { exe, msi };

struct Installer {
  InstallerKind kind;
  std::string file_name;
  std::string bytes;
};

// The first entry whose extension is "exe" or "msi", read whole.
std::expected<Installer, std::string> installer_from_zip(const std::string& bytes) {
  auto entries = zip_entries(bytes);
  if (!entries) return std::unexpected(entries.error());
  for (const auto& entry : *entries) {
    auto file_name = entry_file_name(entry.name);
    if (!file_name) continue;
    const auto dot = file_name->rfind('.');
    if (dot == std::string::npos) continue;
    const std::string extension = lower_ascii(file_name->substr(dot + 1));
    if (extension != "exe" && extension != "msi") continue;
    auto content = zip_content(bytes, entry);
    if (!content) return std::unexpected(content.error());
    return Installer{extension == "exe" ? InstallerKind::exe : InstallerKind::msi,
                     std::move(*file_name), std::move(*content)};
  }
  return std::unexpected("the update archive holds no installer");
}

// The installer the verified download is or holds, judged from its content.
std::expected<Installer, std::string> installer_of(std::string bytes) {
  const std::string_view view = bytes;
  if (view.starts_with("PK\x03\x04") || view.starts_with("PK\x05\x06")) {
    return installer_from_zip(bytes);
  }
  if (view.starts_with("MZ")) return Installer{InstallerKind::exe, "setup.exe", std::move(bytes)};
  if (view.starts_with(MSI_SIGNATURE)) {
    return Installer{InstallerKind::msi, "setup.msi", std::move(bytes)};
  }
  return std::unexpected("the update is not a ZIP archive, a Windows program or an MSI package");
}

// A new folder of our own under `parent`, with a name nobody could have guessed beforehand.
std::expected<fs::path, std::string> make_private_folder(const fs::path& parent) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::array<std::byte, 8> random;
    platform::fill_random(random);
    std::string name = "zorla-launcher-update-";
    for (auto b : random) {
      constexpr char HEX[] = "0123456789abcdef";
      name += HEX[std::to_integer<int>(b) >> 4];
      name += HEX[std::to_integer<int>(b) & 15];
    }
    std::error_code ec;
    const auto folder = parent / name;
    if (fs::create_directory(folder, ec)) {
      fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
      return folder;
    }
    if (ec && ec != std::errc::file_exists) {
      return std::unexpected("could not make a folder for the update: " + ec.message());
    }
  }
  return std::unexpected("could not make a folder for the update");
}

// Arguments as one command-line text, each quoted as Windows programs split them.
std::string windows_args_text(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& arg : args) {
    if (!out.empty()) out += ' ';
    out += base::utf16_to_utf8_lossy(platform::quote_windows_arg(base::utf8_to_utf16(arg)));
  }
  return out;
}

// What an .exe installer is told: update passively, restart the launcher, with these arguments.
// None of them needs quoting.
constexpr std::string_view INSTALLER_SWITCHES = "/P /UPDATE /R /ARGS";

}  // namespace

std::string exe_installer_parameters(const std::vector<std::string>& launcher_args) {
  return std::string(INSTALLER_SWITCHES) +
         (launcher_args.empty() ? "" : " " + windows_args_text(launcher_args));
}

std::string msi_installer_parameters(const std::string& package,
                                     const std::vector<std::string>& launcher_args) {
  // msiexec reads a quoted property value with each quote inside doubled.
  std::string value;
  for (const char c : windows_args_text(launcher_args)) {
    value += c;
    if (c == '"') value += c;
  }
  return "/i " + windows_args_text({package}) +
         " /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"" + value + "\"";
}

std::expected<UpdaterSettings, std::string> read_updater_settings(const base::Json& settings) {
  if (!settings.is_object()) return std::unexpected("the updater settings are not an object");
  const auto endpoints = settings.find("endpoints");
  if (endpoints == settings.end() || !endpoints->is_array() || endpoints->empty()) {
    return std::unexpected("the updater has no endpoint");
  }
  UpdaterSettings out;
  const auto& first = endpoints->front();
  if (!first.is_string() || !base::is_https_url(first.get<std::string>())) {
    return std::unexpected("the updater endpoint must use https");
  }
  out.endpoint = first.get<std::string>();
  if (auto key = settings.find("pubkey"); key != settings.end() && key->is_string()) {
    out.pubkey = key->get<std::string>();
  } else {
    return std::unexpected("the updater has no public key");
  }
  out.install_mode = "passive";
  if (auto windows = settings.find("windows"); windows != settings.end() && windows->is_object()) {
    if (auto mode = windows->find("installMode"); mode != windows->end() && mode->is_string()) {
      out.install_mode = mode->get<std::string>();
    }
  }
  return out;
}

std::expected<Updater, std::string> Updater::set_up(const AppHandle& app, UpdaterEnvironment env) {
  auto settings = read_updater_settings(app.updater_settings());
  if (!settings) return std::unexpected(settings.error());
  return Updater(std::move(*settings), std::move(env));
}

Updater::Updater(UpdaterSettings settings, UpdaterEnvironment env)
    : settings_(std::move(settings)), env_(std::move(env)) {}

std::expected<std::optional<FoundUpdate>, std::string> Updater::check() const {
  try {
    return read_manifest();
  } catch (const std::bad_alloc&) {
    return std::unexpected("there isn't enough memory for the update check");
  }
}

std::expected<std::optional<FoundUpdate>, std::string> Updater::read_manifest() const {
  auto client = base::HttpClient::make({.user_agent = env_.user_agent,
                                        .connect_limit = CONNECT_LIMIT,
                                        .extra_ca_file = env_.extra_ca_file});
  if (!client) return std::unexpected("could not set up the update check");
  auto response = client->get({.url = settings_.endpoint,
                               .headers = {"Accept: application/json"},
                               .stall_limit = env_.stall,
                               .stall_bytes = env_.stall_bytes,
                               .max_body = MANIFEST_LIMIT,
                               .https_only = true});
  if (!response && response.error().kind == base::HttpFailure::too_large) {
    return std::unexpected("the update manifest is larger than 1 MiB");
  }
  if (!response) return std::unexpected(describe(response.error(), "update server"));
  const long status = response->head.status;
  if (status == 204) return std::nullopt;
  if (status < 200 || status > 299) {
    return std::unexpected("the update server answered " + std::to_string(status));
  }
  return read_update_manifest(response->body, env_.current_version);
}

std::expected<std::optional<FoundUpdate>, std::string> read_update_manifest(
    std::string_view body, std::string_view current_version) {
  const auto manifest = base::Json::parse(body, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) {
    return std::unexpected("the update manifest is not a JSON object");
  }
  const auto version = base::parse_semver(json_text(manifest, "version"));
  if (!version) return std::unexpected("the update manifest has no valid version");
  const auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object() || !platforms->contains(PLATFORM) ||
      !(*platforms)[PLATFORM].is_object()) {
    return std::unexpected("the update manifest has no entry for Windows x86-64");
  }
  const auto& entry = (*platforms)[PLATFORM];
  FoundUpdate found{.version = version->text(),
                    .notes = json_text(manifest, "notes"),
                    .date = json_text(manifest, "pub_date"),
                    .url = json_text(entry, "url"),
                    .signature = json_text(entry, "signature")};
  if (found.url.empty()) return std::unexpected("the update has no download address");
  if (found.signature.empty()) return std::unexpected("the update has no signature");
  if (!base::is_https_url(found.url)) {
    return std::unexpected("the update's download address isn't https");
  }
  const auto current = base::parse_semver(current_version);
  if (!current) return std::unexpected("the running version is not a semantic version");
  // Only a strictly newer release counts: never a downgrade, never a reinstall.
  if (base::compare_semver(*version, *current) <= 0) return std::nullopt;
  return found;
}

std::expected<std::string, std::string> Updater::download(const FoundUpdate& update,
                                                          const ChunkFn& on_chunk) const {
  auto client = base::HttpClient::make({.user_agent = env_.user_agent,
                                        .connect_limit = CONNECT_LIMIT,
                                        .extra_ca_file = env_.extra_ca_file});
  if (!client) return std::unexpected("could not set up the update download");
  std::string bytes;
  long status = 0;
  auto head = client->get(
      {.url = update.url,
       .headers = {"Accept: application/octet-stream"},
       .stall_limit = env_.stall,
       .stall_bytes = env_.stall_bytes,
       .https_only = true},
      [&](const base::HttpHead& h) {
        status = h.status;
        return status >= 200 && status <= 299;
      },
      [&](std::string_view chunk) {
        bytes.append(chunk);
        if (on_chunk) on_chunk(chunk.size());
        return true;
      });
  if (!head) return std::unexpected(describe(head.error(), "update download"));
  if (status < 200 || status > 299) {
    return std::unexpected("the update download answered " + std::to_string(status));
  }
  return bytes;
}

std::string Updater::download_and_install(AppHandle& app, const FoundUpdate& update,
                                          const ChunkFn& on_chunk,
                                          const DownloadedFn& on_downloaded) const {
  // The whole update is held in memory, and an archive's installer once more: a machine short
  // of memory gets a sentence, not a crash.
  try {
    auto bytes = download(update, on_chunk);
    if (!bytes) return bytes.error();
    if (on_downloaded) on_downloaded();
    return install(app, update, std::move(*bytes));
  } catch (const std::bad_alloc&) {
    return "there isn't enough memory for the update";
  }
}

std::string Updater::install(AppHandle& app, const FoundUpdate& update, std::string bytes) const {
  // Verify before the bytes touch the disk, so an unsigned file never exists where an
  // installer could be run from.
  if (auto verified = base::verify_minisign(bytes, update.signature, settings_.pubkey); !verified) {
    switch (verified.error()) {
      case base::MinisignFailure::bad_key:
        return "the update's public key is unreadable";
      case base::MinisignFailure::unreadable_signature:
        return "the update's signature is unreadable";
      case base::MinisignFailure::check_failed:
        break;
    }
    return "the update failed its signature check";
  }

  auto installer = installer_of(std::move(bytes));
  if (!installer) return installer.error();
  auto folder = make_private_folder(env_.temp_dir);
  if (!folder) return folder.error();
  // However this attempt ends short of an accepted start (a failed write, a refused start, no
  // memory), the launcher runs on, so nothing of the attempt is left on the disk. An accepted
  // start ends the process before this guard is let go.
  struct RemoveFolder {
    const fs::path& path;
    ~RemoveFolder() {
      try {
        std::error_code ignored;
        fs::remove_all(path, ignored);
      } catch (...) {
      }
    }
  } remove_folder{*folder};
  const fs::path file = *folder / platform::utf8_path(installer->file_name);
  if (auto written =
          platform::write_whole_file(file, installer->bytes, installer->kind == InstallerKind::exe);
      !written) {
    return "could not write the update's installer: " + written.error().text;
  }
  installer->bytes = {};

  const auto own_args = platform::own_arguments();
  std::string program;
  std::string parameters;
  if (installer->kind == InstallerKind::exe) {
    program = platform::utf8_text(file);
    parameters = exe_installer_parameters(own_args);
  } else {
    const char* root = std::getenv("SYSTEMROOT");
    program = root ? std::string(root) + "\\System32\\msiexec.exe" : "msiexec.exe";
    parameters = msi_installer_parameters(platform::utf8_text(file), own_args);
  }
  app.cleanup_before_exit();
  if (auto started = platform::open_program(env_.processes, program, parameters); !started) {
    return "the update's installer didn't start: " + started.error().text;
  }
  // The installer replaces this program's files; nothing of the launcher may run on meanwhile.
  end_process(0);
}

}  // namespace zorla::shell
