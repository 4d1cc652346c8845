// Output files appear complete or not at all: concurrent writers of one
// path, readers during the writes, and writes that fail half-way (a
// file-size limit standing in for a full disk) leave the old file or one
// complete new file, and no temporary behind.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Orvalis.h"
#include "test_helpers.h"
#include "internal/Containers.h"
#include "internal/Pars.h"

namespace {

std::string slurp(const std::string &path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Names in `dir` other than "." and "..".
std::vector<std::string> listing(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

class OutputFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp.path.empty());
    dir = tmp.path;
  }
  test_helpers::TempDir tmp{"orvalis_out"};
  std::string dir;
};

// One time-domain run of an equal-mass (q = 1) or unequal-mass binary that
// writes its polarisations into `out`.
void run_into(const std::string &out, double q) {
  EOBParsScope pars;
  EOBParameters_defaults(DEFAULT_PARS_BBH, EOBPars);
  EOBPars->q = q;
  std::snprintf(EOBPars->output_dir, STRLEN, "%s", out.c_str());
  for (int i = 0; i < FIRSTCALL_NOPT; i++) EOBPars->firstcall[i] = 1;
  eob_set_params(DEFAULT_PARS_BBH, 1);
  RunResults res;
  ASSERT_EQ(EOBRun(&res.hpc, &res.hfpc, &res.hmodes, &res.hfmodes, &res.dyn, DEFAULT_PARS_BBH, 1),
            OK);
}

// Threads that write the same default file name, and a reader that watches
// it meanwhile: every read and the final file are one binary's complete
// output, byte for byte.
TEST_F(OutputFiles, ConcurrentWritersOfOnePathLeaveOneCompleteFile) {
  const double qs[2] = {1., 2.};
  std::string ref[2];
  for (int b = 0; b < 2; b++) {
    const std::string d = dir + "/ref" + std::to_string(b);
    run_into(d, qs[b]);
    ref[b] = slurp(d + "/waveform.txt");
    ASSERT_GT(ref[b].size(), 10000u);
  }
  ASSERT_NE(ref[0], ref[1]);

  const std::string shared = dir + "/shared";
  const std::string file = shared + "/waveform.txt";
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, torn{0};
  std::thread reader([&] {
    while (!done.load()) {
      const std::string s = slurp(file);
      if (s.empty()) continue;  // not yet written
      reads++;
      if (s != ref[0] && s != ref[1]) torn++;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; w++)
    writers.emplace_back([&, w] {
      for (int round = 0; round < 4; round++) run_into(shared, qs[(w + round) % 2]);
    });
  for (auto &t : writers) t.join();
  done = true;
  reader.join();

  const std::string last = slurp(file);
  EXPECT_TRUE(last == ref[0] || last == ref[1]) << "final file is neither binary's output";
  EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
  EXPECT_EQ(listing(shared), std::vector<std::string>{"waveform.txt"});  // no temporaries
}

// A replaced file gets the permissions a plain new file would get (0666
// less the umask), not those of a private temporary.
TEST_F(OutputFiles, WrittenFilesHaveTheUsualPermissions) {
  const mode_t saved = umask(027);
  run_into(dir, 1.);
  umask(saved);
  struct stat st;
  ASSERT_EQ(stat((dir + "/waveform.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Runs `f` in a child process whose files may not grow beyond `limit`
// bytes (the kernel then fails the write as on a full disk); returns the
// child's exit status: 0 when `f` reported a FatalError containing `what`.
int in_child_with_file_limit(rlim_t limit, const std::function<void()> &f, const char *what) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit r{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &r) != 0) _exit(10);
    try {
      f();
    } catch (const FatalError &e) {
      _exit(std::strstr(e.what(), what) ? 0 : 11);
    }
    _exit(12);  // the write "succeeded"
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// Every writer: a write that fails half-way is an error, the file that was
// there keeps its content and the partial temporary is removed.
TEST_F(OutputFiles, FailedWriteKeepsTheOldFileAndRemovesTheTemporary) {
  struct Case {
    const char *file;
    const char *message;
    std::function<void()> write;
  };
  EOBParsScope pars;
  EOBParameters_defaults(DEFAULT_PARS_BBH, EOBPars);
  std::snprintf(EOBPars->output_dir, STRLEN, "%s", dir.c_str());
  const int n = 20000;  // ~1 MB of text, far above the limit
  Waveform *h = nullptr;
  Waveform_alloc(&h, n, "waveform");
  WaveformFD *hf = nullptr;
  WaveformFD_alloc(&hf, n, "waveform_fd");
  Dynamics *d = nullptr;
  Dynamics_alloc(&d, n, "dyn");
  Waveform_lm *hlm = nullptr;
  Waveform_lm_alloc(&hlm, n, "hlm");
  for (int i = 0; i < n; i++) h->time[i] = hf->freq[i] = d->time[i] = hlm->time[i] = i;
  const Case cases[] = {
      {"waveform.txt", "error writing file", [&] { Waveform_output(h); }},
      {"waveform_fd.txt", "error writing file", [&] { WaveformFD_output(hf); }},
      {"dyn.txt", "error writing file", [&] { Dynamics_output(d); }},
      {"hlm_l2_m2.txt", "error writing file", [&] { Waveform_lm_output(hlm); }},
      {"hlm_l2_m2_reim.txt", "error writing file", [&] { Waveform_lm_output_reim(hlm); }},
      {"params.txt", "Problem writing file",
       [&] {
         par_db_init();
         par_db_from_EOBPar(EOBPars);
         testing::internal::CaptureStderr();
         par_db_write_file("params.txt");
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = dir + "/" + c.file;
    std::ofstream(path) << "old content\n";
    // params.txt is ~4 kB: a 1 kB limit cuts it too
    EXPECT_EQ(in_child_with_file_limit(1024, c.write, c.message), 0);
    EXPECT_EQ(slurp(path), "old content\n");
    EXPECT_EQ(listing(dir).size(), static_cast<size_t>(&c - cases + 1)) << "a temporary is left";
  }
  Waveform_free(h);
  WaveformFD_free(hf);
  Dynamics_free(d);
  Waveform_lm_free(hlm);
}

}  // namespace
