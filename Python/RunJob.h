// One run of EOBRunPy in three steps, so that the run itself can go on in
// any thread: `job_configure` reads the dictionary into the job's own
// parameter record (under the interpreter lock), `job_run` binds the model
// to that record on the calling thread and runs it (without the lock), and
// `job_result` turns the outcome into EOBRunPy's return value or exception
// (under the lock, on the thread that is to see its warnings).
#pragma once

#include <Python.h>

#include <string>

#include "Orvalis.h"

struct RunJob {
  long ticket = 0;                 // the pool's number of the job
  EOBParameters *pars = nullptr;   // owned
  int default_choice = DEFAULT_PARS_BBH;
  int arg_out = 0;
  bool has_spin_const[6] = {};
  double spin_consts[6] = {};
  RunResults out;
  int status = OK;
  int nonfinite = -1;  // first result entry with a NaN or an infinity, -1: none
  bool fd = false;
  // A fatal error: ValueError while the record was configured, RuntimeError
  // during the run.
  bool failed = false, failed_in_setup = false;
  std::string failure;
  int mkdir_errno = 0;  // the output directory could not be created

  RunJob() = default;
  RunJob(const RunJob &) = delete;
  RunJob &operator=(const RunJob &) = delete;
  ~RunJob() { EOBParameters_free(pars); }
};

// Reads `dict` (EOBRunPy's dictionary) into job; false with the Python
// error set. `where` names the caller in the unknown-key warnings.
bool job_configure(PyObject *dict, RunJob &job, const char *where);
// Configures the model from job.pars on this thread and runs it. Needs no
// interpreter lock and throws nothing.
void job_run(RunJob &job) noexcept;
// EOBRunPy's result for the finished job (the arrays take over the
// records' storage), or nullptr with the Python error set.
PyObject *job_result(RunJob &job);

// Adds the RunPool type to the module (RunPool.cpp); false with the error set.
bool add_run_pool(PyObject *module);
