// SPDX-License-Identifier: MIT
// zarngeo-query on Windows: the command line arrives as UTF-16, consoles are
// told from pipes and files by GetConsoleMode, standard input is read as
// bytes, and --explain says what Schannel and Windows' proxy settings mean.
#include <curl/curl.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h: the security interface of Schannel.
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform.h"

namespace {

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf8Of(const wchar_t* text) {
  const int length = static_cast<int>(std::wcslen(text));
  if (length == 0) return {};
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string utf8(static_cast<std::size_t>(bytes), '\0');
  (void)WideCharToMultiByte(CP_UTF8, 0, text, length, utf8.data(), bytes, nullptr, nullptr);
  return utf8;
}

// A string value of the registry, empty when there is none.
std::string RegistryText(HKEY root, const wchar_t* key, const wchar_t* name) {
  DWORD bytes = 0;
  if (RegGetValueW(root, key, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS ||
      bytes < sizeof(wchar_t)) {
    return {};
  }
  std::wstring value(bytes / sizeof(wchar_t), L'\0');
  if (RegGetValueW(root, key, name, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) !=
      ERROR_SUCCESS) {
    return {};
  }
  return Utf8Of(value.c_str());
}

bool RegistryFlag(HKEY root, const wchar_t* key, const wchar_t* name) {
  DWORD value = 0;
  DWORD bytes = sizeof value;
  return RegGetValueW(root, key, name, RRF_RT_REG_DWORD, nullptr, &value, &bytes) ==
             ERROR_SUCCESS &&
         value != 0;
}

bool Says(const std::string& message, const char* word) {
  return message.find(word) != std::string::npos;
}

// UTF-8 to UTF-16, for the wide calls.
std::wstring WideOf(const std::string& text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (units <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  (void)MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), units);
  return wide;
}

HANDLE HandleOf(std::FILE* stream) {
  // _get_osfhandle hands the stream's handle over as an intptr_t; turning it
  // back into a HANDLE is its documented use.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

}  // namespace

// The command line converted once, here, so that everything after sees the
// same UTF-8 as on Linux, and the library gets a URL's characters as UTF-8.
extern "C" int wmain(int argc, wchar_t** argv) {
  // A list from a pipe or a file as its bytes: a CRLF line's CR goes with the
  // other blanks around a URL, and a Ctrl-Z byte is not the end of the list
  // as it is in text mode. (A console's lines are read as UTF-16.)
  (void)_setmode(_fileno(stdin), _O_BINARY);
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) arguments.push_back(Utf8Of(argv[i]));
  std::vector<char*> pointers;
  pointers.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return zarngeo_cli::ToolMain(argc, pointers.data());
}

namespace zarngeo_cli {

const char* const kHostsFile = R"(C:\Windows\System32\drivers\etc\hosts)";

const char* const kPrivateCaSteps =
    "import it into Trusted Root Certification Authorities with certmgr.msc or certutil "
    "-addstore Root";

const char* const kClosedOutputHelp =
    "Lines end with CRLF. When the reader of standard output closes it early\n"
    "(| Select-Object -First 1), the tool ends quietly with status 74.\n";

bool IsTerminal(std::FILE* stream) {
  DWORD mode = 0;
  return GetConsoleMode(HandleOf(stream), &mode) != 0;
}

// The window's width, not the buffer's: a line that fits the window never
// wraps and is never scrolled out of sight sideways.
std::size_t TerminalWidth(std::FILE* stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(HandleOf(stream), &info) == 0) return 0;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<std::size_t>(columns) : 0;
}

// A line typed on a console, as UTF-8: the console hands it over in UTF-16
// whatever its code page. Ctrl-Z at the start of a line ends the input, as
// for every console program. False at the end (or when reading failed).
bool ReadConsoleLine(HANDLE console, std::string& line) {
  std::wstring typed;
  for (;;) {
    wchar_t unit = 0;
    DWORD got = 0;
    if (ReadConsoleW(console, &unit, 1, &got, nullptr) == 0 || got == 0) break;
    typed += unit;
    if (unit == L'\n') break;
  }
  if (typed.empty() || typed[0] == L'\x1A') return false;
  line = Utf8Of(typed.c_str());
  return true;
}

// The C runtime here has no getline. Lines are read byte by byte: bytes
// after a NUL stay, and a read error shows in ferror.
std::ptrdiff_t ReadLine(char** buffer, std::size_t* capacity, std::FILE* from) {
  // Notepad and PowerShell's Out-File start a UTF-8 file with a byte-order
  // mark, which is no part of the first URL. The list is one stream read by
  // one thread, so noting which stream has begun is enough.
  static std::FILE* begun = nullptr;
  std::string line;
  DWORD mode = 0;
  auto* const handle = HandleOf(from);
  if (GetConsoleMode(handle, &mode) != 0) {
    if (!ReadConsoleLine(handle, line)) return -1;
  } else {
    for (int c = 0; (c = std::getc(from)) != EOF;) {
      line += static_cast<char>(c);
      if (c == '\n') break;
    }
  }
  if (line.empty()) return -1;
  if (from != begun) {
    begun = from;
    if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
  }
  if (*capacity < line.size() + 1) {
    void* grown = std::realloc(*buffer, line.size() + 1);
    if (grown == nullptr) return -1;
    *buffer = static_cast<char*>(grown);
    *capacity = line.size() + 1;
  }
  std::memcpy(*buffer, line.c_str(), line.size() + 1);
  return static_cast<std::ptrdiff_t>(line.size());
}

// The wide call: a path's characters beyond the ANSI code page reach the file.
std::FILE* OpenForReading(const std::string& path) {
  const std::wstring wide = WideOf(path);
  if (wide.empty()) return nullptr;
  return _wfopen(wide.c_str(), L"rb");
}

// Internet Options keeps a user's proxy here; browsers and WinHTTP-based
// programs use it, libcurl does not.

std::vector<std::string> SystemProxyNotes() {
  const wchar_t* const key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  std::vector<std::string> notes;
  const std::string server = RegistryText(HKEY_CURRENT_USER, key, L"ProxyServer");
  if (RegistryFlag(HKEY_CURRENT_USER, key, L"ProxyEnable") && !server.empty()) {
    notes.push_back("Windows' proxy setting (Internet Options) is " + server +
                    ": not used; set https_proxy and http_proxy to go through it");
  }
  const std::string script = RegistryText(HKEY_CURRENT_USER, key, L"AutoConfigURL");
  if (!script.empty()) {
    notes.push_back("Windows' proxy script (Internet Options) is " + script + ": not used");
  }
  notes.emplace_back(
      "the library uses only the proxy variables of the environment, never Windows' proxy "
      "settings (Internet Options, WinHTTP); variable names are case-insensitive on Windows, "
      "so HTTP_PROXY counts as http_proxy");
  return notes;
}

// Schannel's words, as libcurl puts them in its error buffer
// ("schannel: SEC_E_UNTRUSTED_ROOT (0x80090325) - ...").
std::string TlsFailureHint(int code, const std::string& message) {
  if (Says(message, "SEC_E_UNTRUSTED_ROOT") || Says(message, "CERT_E_UNTRUSTEDROOT") ||
      Says(message, "CERT_E_CHAINING")) {
    return "Schannel does not trust the server's certificate: the library takes no CA option, "
           "so its chain must end at a root in Windows' certificate store (certlm.msc, "
           "Trusted Root Certification Authorities)";
  }
  if (Says(message, "SEC_E_WRONG_PRINCIPAL") || Says(message, "CERT_E_CN_NO_MATCH")) {
    return "the server's certificate is not issued for the host of the URL: use the name it "
           "names (an IP address matches only when the certificate lists it)";
  }
  if (Says(message, "SEC_E_CERT_EXPIRED") || Says(message, "CERT_E_EXPIRED")) {
    return "the server's certificate has expired or is not valid yet (check this machine's "
           "clock too)";
  }
  if (Says(message, "CRYPT_E_NO_REVOCATION_CHECK") || Says(message, "CRYPT_E_REVOCATION_OFFLINE")) {
    return "Schannel could not learn whether the certificate was revoked: the revocation "
           "server it names (CRL or OCSP) is out of reach from this machine, and the library "
           "does not skip that check";
  }
  if (Says(message, "CRYPT_E_REVOKED")) return "the server's certificate has been revoked";
  if (code == CURLE_PEER_FAILED_VERIFICATION) {
    return "Schannel refused the server's certificate (its words above): the library takes no "
           "CA option, so the certificate must chain to a root in Windows' certificate store";
  }
  return {};
}

// Schannel's own account of the connection, through the security context
// libcurl hands out (CURLINFO_TLS_SSL_PTR).
std::string TlsSessionOf(CURL* handle) {
  curl_tlssessioninfo* session = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK || session == nullptr ||
      session->backend != CURLSSLBACKEND_SCHANNEL || session->internals == nullptr) {
    return {};
  }
  SecPkgContext_ConnectionInfo info{};
  if (QueryContextAttributesW(static_cast<PCtxtHandle>(session->internals),
                              SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK) {
    return {};
  }
  const char* protocol = "an older protocol";
  if ((info.dwProtocol & SP_PROT_TLS1_3) != 0) {
    protocol = "TLSv1.3";
  } else if ((info.dwProtocol & SP_PROT_TLS1_2) != 0) {
    protocol = "TLSv1.2";
  } else if ((info.dwProtocol & SP_PROT_TLS1_1) != 0) {
    protocol = "TLSv1.1";
  } else if ((info.dwProtocol & SP_PROT_TLS1_0) != 0) {
    protocol = "TLSv1.0";
  }
  const bool aes =
      info.aiCipher == CALG_AES || info.aiCipher == CALG_AES_128 || info.aiCipher == CALG_AES_256;
  return std::string(protocol) + " (Schannel), " + (aes ? "AES " : "a cipher of ") +
         std::to_string(info.dwCipherStrength) + " bits";
}

// TerminateProcess rather than exit or ExitProcess: those would run the
// library's and the runtime's detach code while other threads were stopped
// in the middle of a query.
namespace {

std::atomic<int> interrupts{0};

// The console's Ctrl-C and Ctrl-Break, on a thread of their own.
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (interrupts.fetch_add(1) > 0) EndProcessNow(kExitInterrupted);
  return TRUE;
}

}  // namespace

void CatchInterrupts() { (void)SetConsoleCtrlHandler(&OnConsoleControl, TRUE); }

bool Interrupted() { return interrupts.load() > 0; }

void EndProcessNow(int status) {
  (void)TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  ExitProcess(static_cast<UINT>(status));
}

}  // namespace zarngeo_cli
