#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "support/network.h"
#include "support/process.h"
#include "support/scratch_dir.h"

namespace kelvo::test {
namespace {

using testing::Contains;
using testing::HasSubstr;
using testing::IsSupersetOf;
using testing::Not;
using testing::StartsWith;

std::set<std::string> Lines(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

class InstallTest : public testing::Test {
 protected:
  InstallTest() { Shell(CMAKE " --install " BUILD_DIR " --prefix " + prefix_); }

  static std::string HostFlags(const std::string& sanitizers = SANITIZERS) {
    return "-Wall -Wextra -Werror -pedantic" +
           (sanitizers.empty() ? "" : " -fsanitize=" + sanitizers);
  }

  // Into the folder "build".
  void BuildProject(const std::string& source, const std::string& options = "",
                    const std::string& flags = HostFlags()) const {
    Shell(CMAKE " -G Ninja -S " + source + " -B " + scratch_ / "build" + " " + options +
          " -DCMAKE_PREFIX_PATH=" + prefix_ +
          " -DCMAKE_CXX_COMPILER=" CXX_COMPILER " -DCMAKE_CXX_FLAGS='" + flags +
          "' && " CMAKE " --build " + scratch_ / "build");
  }

  ScratchDir scratch_;
  const std::string prefix_ = scratch_ / "prefix";
  const std::string libdir_ = prefix_ + "/" LIB_DIR;
  const std::string includedir_ = prefix_ + "/include";
};

// Its parameter names the sanitizers that the hosts are built with, or is empty for none.
class InstallSessionTest : public InstallTest, public testing::WithParamInterface<std::string> {};

// The library's own. Where it has none, none, and the address sanitizer, with which many a
// developer builds a host against a release library.
std::vector<std::string> HostSanitizers() {
  const std::string library = SANITIZERS;
  if (!library.empty()) return {library};
  return {"", "address"};
}

INSTANTIATE_TEST_SUITE_P(, InstallSessionTest, testing::ValuesIn(HostSanitizers()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param.empty() ? "none" : info.param;
                           std::replace(name.begin(), name.end(), ',', '_');
                           return name;
                         });

TEST_P(InstallSessionTest, CHostAndCppHostBuiltAgainstThePackagesRunASession) {
  const std::string flags = HostFlags(GetParam());
  Shell("export PKG_CONFIG_PATH=" + libdir_ + "/pkgconfig; " C_COMPILER " -std=c99 " + flags +
        " " HOSTS_DIR "/c_host.c $(pkg-config --cflags --libs kelvo) -Wl,-rpath," + libdir_ +
        " -o " + scratch_ / "c_host");
  BuildProject(HOSTS_DIR,
               "-DCMAKE_DISABLE_FIND_PACKAGE_fmt=ON -DCMAKE_DISABLE_FIND_PACKAGE_Protobuf=ON",
               flags);

  Lan lan;
  Host& teacher = lan.AddHost("10.0.0.1/24");
  Host& student = lan.AddHost("10.0.0.2/24");
  // The sanitizers' shadow memory does not fit beside the randomised layouts of recent kernels.
  const auto run = [](std::vector<std::string> command) {
    command.insert(command.begin(), {"setarch", "-R"});
    return Process(std::move(command));
  };
  Process master = teacher.Run([&] { return run({scratch_ / "c_host"}); });
  std::string endpoint;
  ASSERT_TRUE(WaitUntil([&] {
    endpoint = teacher.Shell("ss -Hltn | grep -oE '10.0.0.1:[0-9]+' | tr -d '\\n'");
    return !endpoint.empty();
  })) << master.output();
  Process servant = student.Run([&] {
    return run({scratch_ / "build/cpp_host", "servant", "0|0:" + endpoint + ":0:"});
  });

  const std::string headers = "headers " VERSION " " VERSION;
  EXPECT_TRUE(master.WaitForOutput(headers + '\n'));
  EXPECT_TRUE(servant.WaitForOutput(headers + ';'));
  EXPECT_TRUE(master.WaitForOutput("joined by a C++ host over link type 1"));
  EXPECT_TRUE(master.WaitForOutput("0 of 1 failed"));
  EXPECT_TRUE(master.WaitForOutput("command: got a greeting"));
  for (Process* host : {&servant, &master}) {
    host->CloseInput();
    EXPECT_EQ(host->Wait(), 0) << host->output();
    // Some reports let the program go on.
    EXPECT_THAT(host->output(), Not(HasSubstr("Sanitizer")));
  }
}

TEST_F(InstallTest, PkgConfigNamesTheInstalledFolders) {
  const std::string pkg_config = "PKG_CONFIG_PATH=" + libdir_ + "/pkgconfig pkg-config";
  for (const std::string module : {"kelvo", "kelvo-module"}) {
    const auto variable = [&](const std::string& name) {
      return Shell(pkg_config + " --variable=" + name + " " + module);
    };
    EXPECT_EQ(variable("prefix"), prefix_ + '\n') << module;
    EXPECT_EQ(variable("libdir"), libdir_ + '\n') << module;
    EXPECT_EQ(variable("includedir"), includedir_ + '\n') << module;
  }
  EXPECT_EQ(Shell(pkg_config + " --modversion kelvo"), VERSION "\n");
}

TEST_F(InstallTest, TheCMakePackageFailsForAComponentThatItLacksAndNamesIt) {
  const std::string source = scratch_.Write("finder/CMakeLists.txt", R"(
    cmake_minimum_required(VERSION 3.16)
    project(finder CXX)
    find_package(kelvo REQUIRED ${ARGUMENTS})
    if(NOT TARGET kelvo::core)
      message(FATAL_ERROR "no kelvo::core")
    endif())");
  // With what the search says when it fails; CMake may break that line.
  const std::pair<const char*, const char*> cases[] = {
      {"", nullptr},
      {"COMPONENTS;core", nullptr},
      {"COMPONENTS;core;module", nullptr},
      {"OPTIONAL_COMPONENTS;nonexistent", nullptr},
      {"COMPONENTS;nonexistent",
       "kelvo has no component nonexistent; its components are core "
       "and module"},
      {"COMPONENTS;core;nonexistent;modul",
       "kelvo has no component nonexistent, modul; its components are core and module"},
  };
  for (const auto& [arguments, failure] : cases) {
    const std::string output =
        Shell(CMAKE " -S " + std::filesystem::path(source).parent_path().string() + " -B " +
              scratch_ / "finder/build" + " -DCMAKE_PREFIX_PATH=" + prefix_ +
              " -DCMAKE_CXX_COMPILER=" CXX_COMPILER " '-DARGUMENTS=" + arguments +
              "' 2>&1 && echo found || echo failed");
    // Cut where CMake wraps its message, and join the words again.
    std::string words;
    std::istringstream in(output);
    for (std::string word; in >> word;) words += (words.empty() ? "" : " ") + word;
    if (failure == nullptr) {
      EXPECT_THAT(words, testing::EndsWith(" found")) << arguments;
    } else {
      EXPECT_THAT(words, testing::EndsWith(" failed")) << arguments;
      EXPECT_THAT(words, HasSubstr(failure)) << arguments;
    }
    Shell("rm -rf " + scratch_ / "finder/build");
  }
}

TEST_F(InstallTest, ModuleBuiltAgainstThePackagesLogsAndUsesTheConfiguration) {
  BuildProject(HOSTS_DIR "/module");
  // The same object again, linked as pkg-config says.
  Shell("export PKG_CONFIG_PATH=" + libdir_ + "/pkgconfig; " CXX_COMPILER " " + HostFlags() +
        " $(find " + scratch_ / "build" + " -name module_host.cpp.o) -Wl,-rpath," + libdir_ +
        " $(pkg-config --libs kelvo-module) -o " + scratch_ / "module_host");

  for (const std::string program : {"build/module_host", "module_host"}) {
    const ScratchDir logs;
    Shell(scratch_ / program + " " + logs.path().c_str());
    EXPECT_THAT(logs.Read("kelvo_core.log"), HasSubstr("port 4711, STUN server stun:3478"));
  }
}

TEST_F(InstallTest, HeadersNeedNothingThatIsNotInstalled) {
  Shell("cd " + includedir_ +
        "; find kelvo -name '*.h' | sed 's/.*/#include <&>/' | " CXX_COMPILER
        " -std=c++17 -Wall -Werror -fsyntax-only -I. -xc++ -");
}

// A host built as older C++, or as C, learns why from the first line, and from nothing else.
TEST_F(InstallTest, AHostBelowCpp17IsToldOnceThatTheHeadersNeedIt) {
  const std::string message = "Kelvo's C++ headers need C++17 or later";
  const std::string cpp_host = scratch_.Write("old/host.cpp", R"(
    #include <kelvo/records.h>
    #include <kelvo/api.h>
    #include <kelvo/module.h>
    int main() { return kelvo::core::KelvoApi::GetInstance() != nullptr; })");
  const std::string c_host =
      scratch_.Write("old/host.c", "#include <kelvo/callbacks.h>\nint main(void) { return 0; }\n");
  const std::pair<std::string, std::string> builds[] = {
      {CXX_COMPILER " -std=c++14", cpp_host},
      {CXX_COMPILER " -std=c++11", cpp_host},
      {C_COMPILER " -std=c99", c_host},
  };
  for (const auto& [compiler, host] : builds) {
    const std::string output = Shell(compiler + " " + HostFlags() + " -fsyntax-only -I" +
                                     includedir_ + " " + host + " 2>&1 && echo built || true");
    std::vector<std::string> errors;
    std::istringstream lines(output);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
      if (line.find("error:") != std::string::npos) errors.push_back(line);
    }
    EXPECT_THAT(errors, Contains(HasSubstr(message)).Times(1)) << compiler << '\n' << output;
    // The one further error is the stop itself.
    EXPECT_LE(errors.size(), 2u) << compiler << '\n' << output;
    EXPECT_LE(count, 10) << compiler << '\n' << output;
  }
}

// The C interface is open to a host that stays with older C++, under each compiler at hand.
TEST_F(InstallTest, ACppHostBelowCpp17BuildsAgainstTheCHeader) {
  const std::string host = scratch_.Write("old/c_api_host.cpp", R"(
    #include <kelvo/c_api.h>
    int main() { return KelvoCoreGetInstance() != nullptr && kErrorBadAddress < 0; })");
  std::vector<std::string> compilers = {CXX_COMPILER};
  if (const std::string clang = Shell("command -v clang++ || true"); !clang.empty()) {
    compilers.push_back(clang.substr(0, clang.find('\n')));
  }
  for (const std::string& compiler : compilers) {
    for (const char* standard : {"c++11", "c++14"}) {
      EXPECT_NO_THROW(Shell(compiler + " -std=" + standard + " " + HostFlags() +
                            " -pedantic-errors -fsyntax-only -I" + includedir_ + " " + host))
          << compiler << " -std=" << standard;
    }
  }
}

TEST_F(InstallTest, ExportsWhatTheHeadersDeclareAndNothingElse) {
  const std::string list =
      "nm -DC --defined-only --format=just-symbols " + libdir_ + "/libkelvo_core.so";
  const std::set<std::string> exported = Lines(Shell(list));
  const auto functions_of = [&](const std::string& header) {
    return Lines(
        Shell("grep -ohP '^KELVO_API [^(]*?\\K\\w+(?=\\()' " + includedir_ + "/kelvo/" + header));
  };
  const auto c_functions = functions_of("c_api.h");
  EXPECT_THAT(c_functions, Contains(testing::ContainsRegex("Set(MasterCB|Callback)_")).Times(18));
  EXPECT_THAT(exported, IsSupersetOf(c_functions));
  const auto file_transfer = functions_of("zq_file_transfer.h");
  EXPECT_EQ(file_transfer.size(), 30u);
  EXPECT_THAT(exported, IsSupersetOf(file_transfer));
  EXPECT_THAT(exported, Contains(StartsWith("kelvo::core::KelvoApiImplement::LoadModule(")));
  EXPECT_THAT(exported, Not(Contains(HasSubstr("asio"))));

  // Every word of every exported name, without its parameters and the "vtable for" before it.
  const auto words = Lines(Shell(list + " | sed -E 's/[[(].*//; s/^[a-z -]+ (for|to) //'"
                                        " | grep -oE '\\w+'"));
  const auto declared =
      Lines(Shell("grep -rohE --include='*.h' '\\w+' " + includedir_ + " | sort -u"));
  for (const std::string& word : words) EXPECT_TRUE(declared.contains(word)) << word;
}

}  // namespace
}  // namespace kelvo::test
