// The DLL's lifetime under the Windows loader: nothing of libcurl runs in
// DllMain at load; the first query sets libcurl up once, however many threads
// make it at once; FreeLibrary tears it down only when it was set up; process
// exit tears nothing down. The probe copy of the DLL reports libcurl's global
// calls to the hooks this program exports.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "zarngeo.h"

namespace {

std::atomic<int> g_initCalls{0};
std::atomic<int> g_cleanupCalls{0};
std::atomic<long> g_initFlags{-1};
std::atomic<bool> g_printCleanup{false};

// Straight to the handle: at process exit the C runtime may be gone, and the
// bytes stay as they are (no text-mode line ends).
void WriteOut(const char* text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written,
            nullptr);
}

}  // namespace

extern "C" __declspec(dllexport) void ZarnGeoProbeGlobalInit(long flags) {
  ++g_initCalls;
  g_initFlags = flags;
}

extern "C" __declspec(dllexport) void ZarnGeoProbeGlobalCleanup() {
  ++g_cleanupCalls;
  if (g_printCleanup) WriteOut("cleanup\n");
}

namespace {

using QueryFunction = std::int32_t (*)(const char*, std::int32_t, GeoQueryResult*);

// Nothing listens on port 1: the query fails fast, but libcurl was needed.
constexpr const char* kRefusedUrl = "http://127.0.0.1:1/";
constexpr const char* kExitWhileLoaded = "--exit-while-loaded";

QueryFunction FindQuery(HMODULE library) {
  const FARPROC symbol = GetProcAddress(library, "ZarnGeoQuery");
  QueryFunction query = nullptr;
  std::memcpy(&query, &symbol, sizeof query);
  return query;
}

class DllLifetime : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(GetModuleHandleA(ZARNGEO_PROBE_DLL), nullptr) << "loaded before the test";
    g_initCalls = 0;
    g_cleanupCalls = 0;
    g_initFlags = -1;
  }
};

TEST_F(DllLifetime, LoadingAloneSetsNothingUpAndTearsNothingDown) {
  HMODULE library = LoadLibraryA(ZARNGEO_PROBE_DLL);
  ASSERT_NE(library, nullptr) << GetLastError();
  EXPECT_EQ(g_initCalls, 0) << "libcurl must not be set up under the loader lock";
  ASSERT_TRUE(FreeLibrary(library));
  EXPECT_EQ(GetModuleHandleA(ZARNGEO_PROBE_DLL), nullptr) << "must really be unloaded";
  EXPECT_EQ(g_initCalls, 0);
  EXPECT_EQ(g_cleanupCalls, 0) << "no tear-down without a set-up";
}

TEST_F(DllLifetime, FirstQueriesFromManyThreadsSetUpOnceAndFreeLibraryTearsDown) {
  HMODULE library = LoadLibraryA(ZARNGEO_PROBE_DLL);
  ASSERT_NE(library, nullptr) << GetLastError();
  const QueryFunction query = FindQuery(library);
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(g_initCalls, 0);

  // Eight threads released together, each making its first query.
  constexpr int kThreads = 8;
  std::atomic<int> waiting{kThreads};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      --waiting;
      for (int spin = 0; waiting > 0 && spin < 100000; ++spin) std::this_thread::yield();
      GeoQueryResult record{};
      if (query(kRefusedUrl, 0, &record) == -1) ++failed;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failed, kThreads);
  EXPECT_EQ(g_initCalls, 1);
  EXPECT_EQ(g_initFlags, CURL_GLOBAL_ALL);
  EXPECT_EQ(query(kRefusedUrl, 0, nullptr), -1);
  EXPECT_EQ(g_initCalls, 1) << "later queries set nothing up again";
  EXPECT_EQ(g_cleanupCalls, 0);

  ASSERT_TRUE(FreeLibrary(library));
  EXPECT_EQ(GetModuleHandleA(ZARNGEO_PROBE_DLL), nullptr) << "must really be unloaded";
  EXPECT_EQ(g_initCalls, 1);
  EXPECT_EQ(g_cleanupCalls, 1);
}

TEST_F(DllLifetime, EveryLoadQueryUnloadIsOneSetUpAndOneTearDown) {
  constexpr int kRounds = 5;
  for (int round = 1; round <= kRounds; ++round) {
    HMODULE library = LoadLibraryA(ZARNGEO_PROBE_DLL);
    ASSERT_NE(library, nullptr) << GetLastError();
    const QueryFunction query = FindQuery(library);
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(query(kRefusedUrl, 0, nullptr), -1);
    ASSERT_TRUE(FreeLibrary(library));
    EXPECT_EQ(g_initCalls, round);
    EXPECT_EQ(g_cleanupCalls, round);
  }
}

// In a child process: load, query, then exit with the DLL still loaded.
int ExitWhileLoaded() {
  g_printCleanup = true;
  HMODULE library = LoadLibraryA(ZARNGEO_PROBE_DLL);
  const QueryFunction query = library ? FindQuery(library) : nullptr;
  if (query == nullptr) return 2;
  if (query(kRefusedUrl, 0, nullptr) != -1) return 3;
  WriteOut(g_initCalls == 1 ? "queried\n" : "not set up\n");
  std::exit(0);  // DLL_PROCESS_DETACH with a non-null lpReserved
}

TEST(DllLifetimeAtExit, ProcessExitTearsNothingDown) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

  char self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(nullptr, self, sizeof self), 0u);
  std::string commandLine = std::string("\"") + self + "\" " + kExitWhileLoaded;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(CreateProcessA(self, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &startup, &child))
      << GetLastError();
  CloseHandle(writeEnd);

  std::string output;
  char buffer[256];
  DWORD got = 0;
  while (output.size() < 4096 && ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) &&
         got > 0) {
    output.append(buffer, got);
  }
  CloseHandle(readEnd);
  ASSERT_EQ(WaitForSingleObject(child.hProcess, 60000), WAIT_OBJECT_0);
  DWORD exitCode = 1;
  GetExitCodeProcess(child.hProcess, &exitCode);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  EXPECT_EQ(exitCode, 0u);
  EXPECT_EQ(output, "queried\n") << "libcurl must not be torn down while the process exits";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], kExitWhileLoaded) == 0) return ExitWhileLoaded();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
