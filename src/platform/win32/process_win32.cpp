#include "platform/win32/windows.hpp"

#include <mutex>
#include <thread>

#include "platform/cmdline.hpp"
#include "platform/process.hpp"
#include "platform/win32/error.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/wide.hpp"

namespace zorla::platform {

namespace fs = std::filesystem;
using win32::Handle;
using win32::last_error;

namespace {

SystemError program_not_found() {
  return {static_cast<int>(ERROR_FILE_NOT_FOUND), "program not found"};
}

bool is_file(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring join(std::wstring folder, std::wstring_view name) {
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder.push_back(L'\\');
  folder.append(name);
  return folder;
}

// A folder the system reports through a `GetSystemDirectoryW`-shaped call.
template <typename Query>
std::wstring system_folder(Query query) {
  wchar_t buffer[MAX_PATH + 1];
  const UINT length = query(buffer, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return {};
  return std::wstring(buffer, length);
}

std::vector<std::wstring> path_variable_folders() {
  const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(L"PATH", value.data(), size);
  value.resize(length < size ? length : 0);
  std::vector<std::wstring> folders;
  std::wstring_view rest = value;
  while (!rest.empty()) {
    const auto semicolon = rest.find(L';');
    const std::wstring folder(rest.substr(0, semicolon));
    // A relative entry ("." or "bin") would resolve against the current folder, which is never
    // searched: a file planted there must not run in place of a system program.
    if (!folder.empty() && fs::path(folder).is_absolute()) folders.push_back(folder);
    if (semicolon == std::wstring_view::npos) break;
    rest.remove_prefix(semicolon + 1);
  }
  return folders;
}

// The handles a child gets as its standard input, output and error.
struct ChildStdio {
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE error = nullptr;
};

// Handles marked inheritable leak into every child that another thread starts with inheritance
// meanwhile; such a child would hold our pipe open and the read would not end before it does.
// Starts that hand handles down are therefore one at a time.
std::mutex inheriting_start;

std::string read_to_end(HANDLE pipe, DWORD& failure) {
  std::string data;
  char buffer[65536];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(pipe, buffer, sizeof buffer, &read, nullptr)) {
      const DWORD error = GetLastError();
      if (error != ERROR_BROKEN_PIPE) failure = error;
      return data;
    }
    if (read == 0) return data;
    data.append(buffer, read);
  }
}

struct Pipe {
  Handle read;
  Handle write;  // inheritable
};

std::expected<Pipe, SystemError> make_pipe() {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, &inherit, 0)) return std::unexpected(last_error());
  Pipe pipe{Handle(read), Handle(write)};
  if (!SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0)) return std::unexpected(last_error());
  return pipe;
}

std::expected<Handle, SystemError> open_null_device() {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE device = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  return Handle(device);
}

// A started child and, when its output is captured, the reading ends of its pipes.
struct Child {
  Handle process;
  Handle out;
  Handle err;
};

class Win32ProcessStarter final : public ProcessStarter {
 public:
  explicit Win32ProcessStarter(fs::path own_dir) : own_dir_(own_dir.native()) {}

  std::expected<void, SystemError> start(const ProcessSpec& spec) override {
    auto child = spawn(spec, false);
    if (!child) return std::unexpected(child.error());
    return {};  // the handles close here: nobody waits for a started program
  }

  std::expected<ProcessResult, SystemError> run(const ProcessSpec& spec) override {
    auto child = spawn(spec, spec.capture_output);
    if (!child) return std::unexpected(child.error());
    ProcessResult result;
    if (spec.capture_output) {
      // Both pipes are read at once: a child that fills one while we wait on the other would
      // otherwise block for ever.
      DWORD out_failure = 0;
      DWORD err_failure = 0;
      std::thread err_reader([&] { result.err = read_to_end(child->err.get(), err_failure); });
      result.out = read_to_end(child->out.get(), out_failure);
      err_reader.join();
      if (out_failure != 0) return std::unexpected(system_error(static_cast<int>(out_failure)));
      if (err_failure != 0) return std::unexpected(system_error(static_cast<int>(err_failure)));
    }

    if (WaitForSingleObject(child->process.get(), INFINITE) != WAIT_OBJECT_0) {
      return std::unexpected(last_error());
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(child->process.get(), &code)) return std::unexpected(last_error());
    // Windows status codes such as 0xC0000005 have the top bit set and read as negative.
    result.exit_code = static_cast<int32_t>(code);
    return result;
  }

 private:
  // A program with a folder part is used as it is. A bare name gets ".exe" when it has no
  // extension and is looked for in the launcher's folder, the system folder, the Windows folder
  // and the PATH folders, in that order.
  std::expected<std::wstring, SystemError> resolve(const std::string& program) const {
    std::wstring name = win32::to_wide(program);
    if (name.find_first_of(L"\\/:") != std::wstring::npos) return name;
    if (name.empty()) return std::unexpected(program_not_found());
    if (name.find(L'.') == std::wstring::npos) name += L".exe";

    std::vector<std::wstring> folders;
    if (!own_dir_.empty()) folders.push_back(own_dir_);
    folders.push_back(system_folder(GetSystemDirectoryW));
    folders.push_back(system_folder(GetWindowsDirectoryW));
    for (auto& folder : path_variable_folders()) folders.push_back(std::move(folder));
    for (const auto& folder : folders) {
      if (folder.empty()) continue;
      auto candidate = join(folder, name);
      if (is_file(candidate)) return candidate;
    }
    return std::unexpected(program_not_found());
  }

  // Starts the child, with its standard input from the null device and its output into pipes when
  // asked. The lock is taken first and so let go last, after every inheritable handle made here
  // is closed again.
  std::expected<Child, SystemError> spawn(const ProcessSpec& spec, bool capture) const {
    std::unique_lock<std::mutex> lock(inheriting_start, std::defer_lock);
    Handle null_input;
    Pipe out_pipe;
    Pipe err_pipe;
    std::optional<ChildStdio> stdio;
    if (capture || spec.null_stdin) {
      lock.lock();
      stdio = ChildStdio{GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                         GetStdHandle(STD_ERROR_HANDLE)};
      if (spec.null_stdin) {
        auto device = open_null_device();
        if (!device) return std::unexpected(device.error());
        null_input = std::move(*device);
        stdio->input = null_input.get();
      }
      if (capture) {
        auto out = make_pipe();
        if (!out) return std::unexpected(out.error());
        auto err = make_pipe();
        if (!err) return std::unexpected(err.error());
        out_pipe = std::move(*out);
        err_pipe = std::move(*err);
        stdio->output = out_pipe.write.get();
        stdio->error = err_pipe.write.get();
      }
    }
    auto process = create(spec, stdio ? &*stdio : nullptr);
    if (!process) return std::unexpected(process.error());
    // Our writing ends close on return, so the reads end when the child's do.
    return Child{std::move(*process), std::move(out_pipe.read), std::move(err_pipe.read)};
  }

  std::expected<Handle, SystemError> create(const ProcessSpec& spec,
                                            const ChildStdio* stdio) const {
    auto program = resolve(spec.program);
    if (!program) return std::unexpected(program.error());

    std::vector<std::u16string> args;
    args.reserve(spec.args.size());
    for (const auto& arg : spec.args) {
      args.emplace_back(win32::as_u16(win32::to_wide(arg)));
    }
    std::wstring command_line(win32::as_wide(windows_command_line(win32::as_u16(*program), args)));
    std::wstring working_dir;
    if (spec.working_dir) working_dir = win32::to_wide(*spec.working_dir);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (stdio) {
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdInput = stdio->input;
      startup.hStdOutput = stdio->output;
      startup.hStdError = stdio->error;
    }
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program->c_str(), command_line.data(), nullptr, nullptr,
                        stdio ? TRUE : FALSE, spec.creation_flags, nullptr,
                        spec.working_dir ? working_dir.c_str() : nullptr, &startup, &info)) {
      return std::unexpected(last_error());
    }
    CloseHandle(info.hThread);
    return Handle(info.hProcess);
  }

  std::wstring own_dir_;
};

}  // namespace

SystemError system_error(int code) {
  wchar_t buffer[2048];
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(code), 0, buffer, 2048, nullptr);
  // The system's messages end in a line break, which has no place inside a sentence.
  while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n' ||
                        buffer[length - 1] == L' ')) {
    --length;
  }
  std::string text =
      length > 0 ? win32::to_utf8(std::wstring_view(buffer, length)) : std::string("Unknown error");
  return {code, text + " (os error " + std::to_string(code) + ")"};
}

std::unique_ptr<ProcessStarter> system_process_starter(fs::path own_dir) {
  return std::make_unique<Win32ProcessStarter>(std::move(own_dir));
}

}  // namespace zorla::platform
