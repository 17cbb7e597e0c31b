// SPDX-License-Identifier: MIT
// The DLL's lifetime under the Windows loader: nothing of libcurl runs in
// DllMain, neither at load nor at unload. The first query sets libcurl up
// once, however many threads make it at once; FreeLibrary and process exit
// tear nothing down. The probe copy of the DLL reports libcurl's global calls
// to the hooks this program exports. What the cycles leave behind is measured
// on zarngeo.dll itself.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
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
  EXPECT_EQ(g_cleanupCalls, 0);
}

TEST_F(DllLifetime, FirstQueriesFromManyThreadsSetUpOnceAndFreeLibraryTearsNothingDown) {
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

  ASSERT_TRUE(FreeLibrary(library));
  EXPECT_EQ(GetModuleHandleA(ZARNGEO_PROBE_DLL), nullptr) << "must really be unloaded";
  EXPECT_EQ(g_initCalls, 1);
  EXPECT_EQ(g_cleanupCalls, 0) << "WSACleanup must not run under the loader lock";
}

TEST_F(DllLifetime, EveryLoadQueryUnloadSetsUpOnceAndTearsNothingDown) {
  constexpr int kRounds = 5;
  for (int round = 1; round <= kRounds; ++round) {
    HMODULE library = LoadLibraryA(ZARNGEO_PROBE_DLL);
    ASSERT_NE(library, nullptr) << GetLastError();
    const QueryFunction query = FindQuery(library);
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(query(kRefusedUrl, 0, nullptr), -1);
    ASSERT_TRUE(FreeLibrary(library));
    EXPECT_EQ(g_initCalls, round) << "each fresh load sets up on its first query";
    EXPECT_EQ(g_cleanupCalls, 0);
  }
}

struct ProcessUsage {
  long long handles = 0;
  long long privateBytes = 0;
  long long heapBytes = 0;

  ProcessUsage operator-(const ProcessUsage& earlier) const {
    return {handles - earlier.handles, privateBytes - earlier.privateBytes,
            heapBytes - earlier.heapBytes};
  }
};

// Handle values a probe finds open, for when GetProcessHandleCount reports
// nothing (Wine 8 answers 0).
long long ProbedHandleCount() {
  long long count = 0;
  for (std::uintptr_t value = 4; value < 0x10000; value += 4) {
    DWORD flags = 0;
    // Every handle value in turn, on purpose.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
  }
  return count;
}

// Committed private memory, region by region, for when PrivateUsage reports
// nothing (Wine 8 answers 0).
long long WalkedPrivateBytes() {
  long long total = 0;
  MEMORY_BASIC_INFORMATION region{};
  for (const char* address = nullptr;
       VirtualQuery(address, &region, sizeof region) == sizeof region && region.RegionSize > 0;
       address = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) {
      total += static_cast<long long>(region.RegionSize);
    }
  }
  return total;
}

// Bytes in use in every heap of the process: finer than whole pages.
long long HeapBytesInUse() {
  HANDLE heaps[64];
  const DWORD count = GetProcessHeaps(64, heaps);
  long long total = 0;
  for (DWORD i = 0; i < count && i < 64; ++i) {
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heaps[i], &entry)) {
      if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) total += entry.cbData;
    }
    HeapUnlock(heaps[i]);
  }
  return total;
}

// GetProcessHandleCount and PROCESS_MEMORY_COUNTERS_EX.PrivateUsage, as a
// Windows host would read them, each with its stand-in where it reads 0.
ProcessUsage CurrentUsage() {
  ProcessUsage usage;
  DWORD handles = 0;
  usage.handles = GetProcessHandleCount(GetCurrentProcess(), &handles) && handles > 0
                      ? static_cast<long long>(handles)
                      : ProbedHandleCount();
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  if (GetProcessMemoryInfo(GetCurrentProcess(),
                           reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                           sizeof counters)) {
    usage.privateBytes = static_cast<long long>(counters.PrivateUsage);
  }
  if (usage.privateBytes == 0) usage.privateBytes = WalkedPrivateBytes();
  usage.heapBytes = HeapBytesInUse();
  return usage;
}

// `count` cycles of LoadLibrary, a query when `query` says so, FreeLibrary.
bool LoadUnloadCycles(int count, bool withQuery) {
  for (int i = 0; i < count; ++i) {
    HMODULE library = LoadLibraryA(ZARNGEO_DLL);
    const QueryFunction query = library ? FindQuery(library) : nullptr;
    if (query == nullptr || (withQuery && query(kRefusedUrl, 0, nullptr) != -1) ||
        !FreeLibrary(library)) {
      return false;
    }
  }
  return GetModuleHandleA(ZARNGEO_DLL) == nullptr;
}

// What a cycle of LoadLibrary, a query and FreeLibrary leaves behind now that
// libcurl is never torn down: beside the same cycles without a query (what
// loading the DLL costs anyway), small, and the same for every cycle.
TEST(DllUnloadCost, TwoHundredLoadQueryUnloadCyclesStaySmallPerCycle) {
  constexpr int kCycles = 200;
  ASSERT_TRUE(LoadUnloadCycles(10, true));  // one-time costs: Winsock, the loader's tables
  const ProcessUsage start = CurrentUsage();
  ASSERT_TRUE(LoadUnloadCycles(kCycles, false));
  const ProcessUsage loadOnly = CurrentUsage() - start;
  const ProcessUsage beforeQueries = CurrentUsage();
  ASSERT_TRUE(LoadUnloadCycles(kCycles / 2, true));
  const ProcessUsage firstHalf = CurrentUsage() - beforeQueries;
  ASSERT_TRUE(LoadUnloadCycles(kCycles / 2, true));
  const ProcessUsage withQuery = CurrentUsage() - beforeQueries;
  const ProcessUsage secondHalf = withQuery - firstHalf;

  std::printf(
      "%d cycles load/unload only: %lld handles, %lld private bytes, %lld heap bytes\n"
      "%d cycles load/query/unload: %lld handles, %lld private bytes, %lld heap bytes "
      "(second hundred: %lld handles, %lld private bytes, %lld heap bytes)\n",
      kCycles, loadOnly.handles, loadOnly.privateBytes, loadOnly.heapBytes, kCycles,
      withQuery.handles, withQuery.privateBytes, withQuery.heapBytes, secondHalf.handles,
      secondHalf.privateBytes, secondHalf.heapBytes);
  RecordProperty("handles_per_200_cycles", std::to_string(withQuery.handles));
  RecordProperty("private_bytes_per_cycle", std::to_string(withQuery.privateBytes / kCycles));
  RecordProperty("heap_bytes_per_cycle", std::to_string(withQuery.heapBytes / kCycles));

  EXPECT_LE(withQuery.handles, 2) << "a cycle must not keep a handle";
  // What the query's set-up leaves, beyond what loading costs anyway: a few
  // allocations, far under a page per cycle.
  EXPECT_LT((withQuery.heapBytes - loadOnly.heapBytes) / kCycles, 2048);
  EXPECT_LT((withQuery.privateBytes - loadOnly.privateBytes) / kCycles, 16 * 1024);
  // Bounded per cycle: the second hundred costs no more than the first.
  EXPECT_LE(secondHalf.heapBytes, firstHalf.heapBytes + 64LL * 1024);
  EXPECT_LE(secondHalf.privateBytes, firstHalf.privateBytes + 256LL * 1024);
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
  ASSERT_GT(GetModuleFileNameA(nullptr, self, sizeof self), 0U);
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
  EXPECT_EQ(exitCode, 0U);
  EXPECT_EQ(output, "queried\n") << "libcurl must not be torn down while the process exits";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], kExitWhileLoaded) == 0) return ExitWhileLoaded();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
