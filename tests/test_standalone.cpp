// The standalone program as a user meets it: a parameter file in, files and
// an exit status out. Each case runs the real binary in a fresh directory.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Result {
  int status;
  std::string out, err;
};

std::string slurp(const std::string &path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Runs the program with `args` inside `dir`, capturing both streams.
Result run_orvalis(const std::string &dir, const std::vector<std::string> &args) {
  const std::string out = dir + "/stdout.txt", err = dir + "/stderr.txt";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fo, 1);
    dup2(fe, 2);
    std::vector<char *> argv{const_cast<char *>(ORVALIS_BINARY)};
    for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(ORVALIS_BINARY, argv.data());
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  return {WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, slurp(out), slurp(err)};
}

class Standalone : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orvalis_standalone_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir + "'";
    (void)std::system(cmd.c_str());
  }
  void write(const std::string &name, const std::string &text) {
    std::ofstream(dir + "/" + name) << text;
  }
  std::string dir;
};

TEST_F(Standalone, MergedParametersAreWrittenBack) {
  write("my.par", "q = 2.0;\noutput_dir = \"out\";\n");
  Result r = run_orvalis(dir, {"my.par"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string params = slurp(dir + "/out/params.txt");
  ASSERT_FALSE(params.empty()) << r.err;
  EXPECT_FALSE(slurp(dir + "/out/waveform.txt").empty());
  // The value from the file and the untouched defaults are both there.
  EXPECT_NE(params.find("q = 2.0"), std::string::npos) << params;
  EXPECT_NE(params.find("chi1 = 0.0"), std::string::npos) << params;
  EXPECT_NE(params.find("use_flm = \"HM\""), std::string::npos) << params;
  EXPECT_NE(params.find("output_dir = \"out\""), std::string::npos) << params;
}

TEST_F(Standalone, FatalErrorsPrintTheirTextAndExitWithStatusOne) {
  struct Case {
    const char *file, *message;
  } cases[] = {
      {"q = 2;\n", "unknown parameter/wrong type for"},   // an integer for a float key
      {"use_spins = true;\n", "unknown parameter/wrong type for"},  // booleans are rejected
      {"no_such_key = 1.0;\n", "unknown parameter/wrong type for"},
      {"q = ;\n", "Problem reading file."},
  };
  for (const Case &c : cases) {
    write("bad.par", c.file);
    Result r = run_orvalis(dir, {"bad.par"});
    EXPECT_EQ(r.status, 1) << c.file;
    // (a syntax error is preceded by libconfig's own line naming the file)
    EXPECT_NE(r.err.find("Error: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.file << " -> " << r.err;
    EXPECT_NE(r.err.find(", line "), std::string::npos) << r.err;
  }
}

TEST_F(Standalone, UncreatableOutputDirectoryIsStatusThree) {
  write("blocker", "a regular file\n");
  write("my.par", "output_dir = \"blocker/out\";\n");
  Result r = run_orvalis(dir, {"my.par"});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.out.find("ERROR(Orvalis): error while making directory"), std::string::npos) << r.out;
}

TEST_F(Standalone, FrequencyDomainFromAParameterFile) {
  write("fd.par",
        "q = 2.0;\nuse_geometric_units = 0;\nM = 40.0;\ninitial_frequency = 20.0;\n"
        "srate_interp = 2048.0;\ndf = 0.25;\ndomain = \"FD_22\";\noutput_dir = \"fd\";\n");
  Result r = run_orvalis(dir, {"fd.par"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string wave = slurp(dir + "/fd/waveform.txt");
  EXPECT_NE(wave.find("# f:0 real:1 imag:2 Ampli:3 Phase:4\n2.000000000e+01 "), std::string::npos)
      << wave.substr(0, 400);
  EXPECT_NE(slurp(dir + "/fd/params.txt").find("domain = \"FD_22\""), std::string::npos);
}

TEST_F(Standalone, WithoutArgumentsOnlyThePolarisationsAreWritten) {
  Result r = run_orvalis(dir, {});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string wave = slurp(dir + "/data/waveform.txt");
  ASSERT_FALSE(wave.empty());
  EXPECT_EQ(wave.rfind("# q=1.000000e+00 chizA=0.000000e+00 chizB=0.000000e+00 f0=4.000000e-03\n", 0), 0u);
  // nothing else: no parameter copy without a parameter file
  std::string listing;
  if (DIR *d = opendir((dir + "/data").c_str())) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') listing += std::string(e->d_name) + " ";
    closedir(d);
  }
  EXPECT_EQ(listing, "waveform.txt ");
}

TEST_F(Standalone, MissingParameterFileIsFatal) {
  Result r = run_orvalis(dir, {"does_not_exist.par"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Problem reading file."), std::string::npos) << r.err;
}

}  // namespace
