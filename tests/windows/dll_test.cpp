// SPDX-License-Identifier: Apache-2.0
// ZelvanST_v20.dll as Windows loads it: the version resource read back with
// GetFileVersionInfo, the export table walked in the loaded image, every
// export found by its plain name, and the entry point answering TRUE.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "zva_st.h"

namespace {

constexpr char kDll[] = "ZelvanST_v20.dll";

std::vector<std::string> ExpectedExports() {
  std::ifstream in(ZVA_ST_EXPORTS_FILE);
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) names.push_back(line);
  }
  return names;
}

std::string ModulePath(HMODULE module) {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(module, path, sizeof path);
  return std::string(path, length);
}

// The DLL the test program was linked with, loaded once more; released at
// the end of the scope.
class LoadedDll {
 public:
  LoadedDll() : module_(LoadLibraryA(kDll)) {}
  ~LoadedDll() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  LoadedDll(const LoadedDll &) = delete;
  LoadedDll &operator=(const LoadedDll &) = delete;
  HMODULE get() const { return module_; }

 private:
  HMODULE module_;
};

std::string VersionText(DWORD most, DWORD least) {
  return std::to_string(HIWORD(most)) + "." + std::to_string(LOWORD(most)) + "." +
         std::to_string(HIWORD(least)) + "." + std::to_string(LOWORD(least));
}

TEST(StDll, VersionResourceSays1700) {
  LoadedDll dll;
  ASSERT_NE(dll.get(), nullptr);
  const std::string path = ModulePath(dll.get());
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
  ASSERT_GT(size, 0u) << "no version resource in " << path;
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data()));

  VS_FIXEDFILEINFO *fixed = nullptr;
  UINT fixed_length = 0;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void **>(&fixed), &fixed_length));
  ASSERT_GE(fixed_length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  const std::string file_version = VersionText(fixed->dwFileVersionMS, fixed->dwFileVersionLS);
  const std::string product_version =
      VersionText(fixed->dwProductVersionMS, fixed->dwProductVersionLS);
  EXPECT_EQ(file_version, "1.7.0.0");
  EXPECT_EQ(product_version, "1.7.0.0");
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

  char *text = nullptr;
  UINT text_length = 0;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\StringFileInfo\\040904B0\\FileVersion",
                             reinterpret_cast<void **>(&text), &text_length));
  EXPECT_STREQ(text, ZVA_ST_GetVersion());
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\StringFileInfo\\040904B0\\ProductVersion",
                             reinterpret_cast<void **>(&text), &text_length));
  EXPECT_STREQ(text, "1.7.0.0");
  std::cout << path << ": FILEVERSION " << file_version << ", PRODUCTVERSION " << product_version
            << ", FileVersion text " << ZVA_ST_GetVersion() << "\n";
}

// The names of the export directory of a loaded image, in table order.
std::vector<std::string> ExportTable(HMODULE module) {
  const auto *base = reinterpret_cast<const unsigned char *>(module);
  const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
  const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY &entry =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  const auto *directory =
      reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + entry.VirtualAddress);
  const auto *names = reinterpret_cast<const DWORD *>(base + directory->AddressOfNames);
  std::vector<std::string> out;
  for (DWORD i = 0; i < directory->NumberOfNames; ++i) {
    out.emplace_back(reinterpret_cast<const char *>(base + names[i]));
  }
  EXPECT_EQ(directory->NumberOfFunctions, directory->NumberOfNames) << "exports by ordinal only";
  return out;
}

TEST(StDll, ExportsExactlyTheListedFunctionsByPlainName) {
  LoadedDll dll;
  ASSERT_NE(dll.get(), nullptr);
  std::vector<std::string> expected = ExpectedExports();
  ASSERT_EQ(expected.size(), 23u);
  std::vector<std::string> actual = ExportTable(dll.get());
  std::sort(expected.begin(), expected.end());
  std::sort(actual.begin(), actual.end());
  EXPECT_EQ(actual, expected);
  for (const std::string &name : expected) {
    EXPECT_NE(GetProcAddress(dll.get(), name.c_str()), nullptr) << name;
  }
  // cdecl: no stdcall decoration under any name.
  for (const std::string &name : actual) EXPECT_EQ(name.find('@'), std::string::npos) << name;
  // What the program linked against is what GetProcAddress finds.
  EXPECT_EQ(reinterpret_cast<void *>(GetProcAddress(dll.get(), "ZVA_ST_GetVersion")),
            reinterpret_cast<void *>(&ZVA_ST_GetVersion));
}

// The entry point of the image, called by the loader with each reason.
using EntryPoint = BOOL(WINAPI *)(HINSTANCE, DWORD, LPVOID);

EntryPoint EntryPointOf(HMODULE module) {
  const auto *base = reinterpret_cast<const unsigned char *>(module);
  const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
  const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
  return reinterpret_cast<EntryPoint>(
      reinterpret_cast<uintptr_t>(base + nt->OptionalHeader.AddressOfEntryPoint));
}

TEST(StDll, EntryPointAnswersTrueAndLoadsAndUnloadsWithThreads) {
  // A copy under another name is a module of its own: loading it runs the
  // process attach (LoadLibrary fails when the entry answers FALSE), and
  // freeing it the process detach.
  char temp[MAX_PATH];
  ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
  const std::string copy = std::string(temp) + "ZelvanST_v20_copy.dll";
  LoadedDll linked;
  ASSERT_TRUE(CopyFileA(ModulePath(linked.get()).c_str(), copy.c_str(), FALSE));
  HMODULE fresh = LoadLibraryA(copy.c_str());
  ASSERT_NE(fresh, nullptr) << "process attach failed, error " << GetLastError();
  EXPECT_NE(fresh, linked.get());
  EXPECT_TRUE(FreeLibrary(fresh));
  EXPECT_TRUE(DeleteFileA(copy.c_str()));
  {
    LoadedDll dll;  // a second reference: the loader counts it
    ASSERT_NE(dll.get(), nullptr);
    // Threads started and ended while it is loaded get thread attach and
    // detach; the entry answers TRUE to those too when called directly.
    std::thread([] { EXPECT_STREQ(ZVA_ST_GetVersion(), "1.7.0.0"); }).join();
    EntryPoint entry = EntryPointOf(dll.get());
    EXPECT_TRUE(entry(reinterpret_cast<HINSTANCE>(dll.get()), DLL_THREAD_ATTACH, nullptr));
    EXPECT_TRUE(entry(reinterpret_cast<HINSTANCE>(dll.get()), DLL_THREAD_DETACH, nullptr));
  }
  // The program's own reference keeps the DLL usable after FreeLibrary.
  EXPECT_STREQ(ZVA_ST_GetVersion(), "1.7.0.0");
}

}  // namespace
