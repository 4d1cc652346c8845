// The standalone program as a user meets it: a parameter file in, files and
// an exit status out. Each case runs the real binary in a fresh directory.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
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

// Runs the program with `args` inside `dir`, capturing both streams; with
// `file_limit` >= 0 no file the program writes may grow beyond that many
// bytes (the kernel fails the write as on a full disk).
Result run_orvalis(const std::string &dir, const std::vector<std::string> &args,
                   long file_limit = -1) {
  const std::string out = dir + "/stdout.txt", err = dir + "/stderr.txt";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (file_limit >= 0) {
      rlimit r{static_cast<rlim_t>(file_limit), static_cast<rlim_t>(file_limit)};
      // stdout/stderr are opened below, before the limit would matter to them
      if (setrlimit(RLIMIT_FSIZE, &r) != 0) _exit(126);
    }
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

TEST_F(Standalone, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char *out, *err;  // expected in standard output / error
  } cases[] = {
      {{"-h"}, 0, "Usage: orvalis [FILE.par]", ""},
      {{"--help"}, 0, "Exit status:", ""},
      {{"--version"}, 0, "orvalis ", ""},
      {{"a.par", "b.par"}, 2, "", "one parameter file at most"},
      {{"--frobnicate"}, 2, "", "unknown option --frobnicate"},
  };
  for (const Case &c : cases) {
    Result r = run_orvalis(dir, c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_NE(access((dir + "/data").c_str(), F_OK), 0) << "nothing may run";
  }
  // the usage names the defaults and every exit status
  const std::string usage = run_orvalis(dir, {"--help"}).out;
  for (const char *s : {"par/default.par", "./data", "  3  ", "  5  "})
    EXPECT_NE(usage.find(s), std::string::npos) << s;
  // "--" ends the options: a file may start with '-'
  write("-odd.par", "q = 1.5;\noutput_dir = \"odd\";\n");
  EXPECT_EQ(run_orvalis(dir, {"--", "-odd.par"}).status, 0);
  EXPECT_FALSE(slurp(dir + "/odd/waveform.txt").empty());
}

TEST_F(Standalone, SuccessSaysWhereTheOutputWent) {
  write("my.par", "output_dir = \"out\";\noutput_dynamics = 1;\n");
  Result r = run_orvalis(dir, {"my.par"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Orvalis: done; wrote waveform.txt, dyn.txt, params.txt into out\n");
  write("quiet.par", "output_hpc = 0;\n");
  EXPECT_EQ(run_orvalis(dir, {"quiet.par"}).out, "Orvalis: done; no output files requested\n");
}

// A rejected file leaves nothing behind: the copy of the parameters is a
// record of a run that passed every check.
TEST_F(Standalone, RejectedInputWritesNoParameterCopy) {
  for (const char *text : {"ringdown_extend_array = 2147483647;\n",
                           "postadiabatic_dynamics_rmin = -1e300;\n", "q = 0.5;\n",
                           "tides = \"NNLO\";\n"}) {  // tides without deformabilities
    write("bad.par", std::string(text) + "output_dir = \"out\";\n");
    Result r = run_orvalis(dir, {"bad.par"});
    EXPECT_EQ(r.status, 1) << text;
    EXPECT_NE(r.err.find("Error: "), std::string::npos) << r.err;
    EXPECT_NE(access((dir + "/out/params.txt").c_str(), F_OK), 0) << text;
  }
}

// A full disk (here a file-size limit) is an error, exit status 1, and the
// previous waveform stays in place, without a temporary beside it.
TEST_F(Standalone, FailedWriteIsAnErrorAndKeepsTheOldFile) {
  ASSERT_EQ(mkdir((dir + "/data").c_str(), 0755), 0);
  write("data/waveform.txt", "old\n");
  Result r = run_orvalis(dir, {}, 65536);  // the waveform has ~100 kB
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("error writing file ./data/waveform.txt"), std::string::npos) << r.err;
  EXPECT_EQ(slurp(dir + "/data/waveform.txt"), "old\n");
  std::string listing;
  if (DIR *d = opendir((dir + "/data").c_str())) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.' || std::strstr(e->d_name, ".tmp")) listing += std::string(e->d_name) + " ";
    closedir(d);
  }
  EXPECT_EQ(listing, "waveform.txt ");
}

// The same on a real full file system: a 64 kB tmpfs, where this machine
// allows mounting one (root in a namespace that may mount).
TEST_F(Standalone, FullTmpfsIsAnError) {
  const std::string mnt = dir + "/small";
  ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
  if (mount("orvalis-test", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  write("small/waveform.txt", "old\n");
  write("full.par", "output_dir = \"small\";\noutput_hpc = 1;\n");
  Result r = run_orvalis(dir, {"full.par"});
  const std::string kept = slurp(mnt + "/waveform.txt");
  std::string listing;
  if (DIR *d = opendir(mnt.c_str())) {
    while (dirent *e = readdir(d))
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) listing += std::string(e->d_name) + " ";
    closedir(d);
  }
  umount(mnt.c_str());
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  EXPECT_EQ(kept, "old\n");
  EXPECT_EQ(listing, "params.txt waveform.txt ");
}

// A kill at any moment leaves the old file or the complete new one, and no
// temporary: the program is ended by SIGTERM at spread-out moments of runs
// that write a long dynamics file.
TEST_F(Standalone, KillLeavesTheOldFileOrTheCompleteNewOne) {
  write("long.par", "output_dynamics = 1;\noutput_hpc = 0;\ninterp_uniform_grid = 1;\n"
                    "dt_interp = 0.5;\n");
  ASSERT_EQ(run_orvalis(dir, {"long.par"}).status, 0);
  const std::string complete = slurp(dir + "/data/dyn_interp.txt");
  ASSERT_GT(complete.size(), 1000000u);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(run_orvalis(dir, {"long.par"}).status, 0);
  const long us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now() - t0).count();
  int killed = 0;
  for (int k = 1; k <= 12; k++) {
    write("data/dyn_interp.txt", "old\n");
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl(ORVALIS_BINARY, ORVALIS_BINARY, "long.par", static_cast<char *>(nullptr));
      _exit(127);
    }
    usleep(static_cast<useconds_t>(us * k / 12));
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    killed += WIFSIGNALED(status);
    const std::string now = slurp(dir + "/data/dyn_interp.txt");
    EXPECT_TRUE(now == "old\n" || now == complete) << "torn file after a kill at " << k << "/12";
    if (DIR *d = opendir((dir + "/data").c_str())) {
      while (dirent *e = readdir(d)) EXPECT_EQ(std::strstr(e->d_name, ".tmp"), nullptr) << e->d_name;
      closedir(d);
    }
  }
  EXPECT_GT(killed, 0) << "no run was ended by the signal";
}

}  // namespace
