// EOBRun_module.RunPool: EOBRunPy's runs on native threads.
//
// Python threads that run the model one call each still need the
// interpreter lock around every run (reading the dictionary, building the
// arrays, their own Python code), and when the runs are short (a few
// milliseconds) those pieces, contended by every thread at once, bound the
// speed-up. A pool's threads are not Python threads: they never take the
// lock. The caller configures each run under the lock (`submit`, which
// reads the dictionary exactly as EOBRunPy does and raises what it would
// raise), the threads run it, and the caller collects the finished runs
// as the values, or the exceptions, EOBRunPy would have given (`collect`,
// which also issues their warnings). Each pool thread keeps its own model
// state, as any thread does.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "RunJob.h"

namespace {

struct PoolState {
  std::mutex mutex;
  std::condition_variable work, finished;
  std::deque<std::unique_ptr<RunJob>> queued, done;
  std::vector<std::thread> threads;
  long running = 0, most_running = 0;
  long next_ticket = 0;
  bool stopping = false;

  void serve() {
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
      work.wait(lock, [this] { return stopping || !queued.empty(); });
      if (stopping) return;
      std::unique_ptr<RunJob> job = std::move(queued.front());
      queued.pop_front();
      if (++running > most_running) most_running = running;
      lock.unlock();
      job_run(*job);
      lock.lock();
      running--;
      done.push_back(std::move(job));
      finished.notify_all();
    }
  }

  // Stops and joins the threads (a run under way finishes first); the runs
  // not collected are dropped.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    work.notify_all();
    finished.notify_all();
    for (std::thread &t : threads)
      if (t.joinable()) t.join();
    threads.clear();
    std::lock_guard<std::mutex> lock(mutex);
    queued.clear();
    done.clear();
  }
};

// The state is shared with the calls under way, so that close() from one
// thread cannot pull it away from a collect() waiting in another.
struct RunPool {
  PyObject_HEAD std::shared_ptr<PoolState> *state;
};

PyObject *pool_new(PyTypeObject *type, PyObject *args, PyObject *kwds) {
  static const char *kwlist[] = {"threads", nullptr};
  int threads = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "i", const_cast<char **>(kwlist), &threads))
    return nullptr;
  if (threads < 1 || threads > 4096) {
    PyErr_Format(PyExc_ValueError, "threads must lie in [1, 4096], got %d", threads);
    return nullptr;
  }
  RunPool *self = reinterpret_cast<RunPool *>(type->tp_alloc(type, 0));
  if (!self) return nullptr;
  try {
    self->state = new std::shared_ptr<PoolState>(std::make_shared<PoolState>());
    PoolState *s = self->state->get();
    for (int i = 0; i < threads; i++) s->threads.emplace_back([s] { s->serve(); });
  } catch (const std::exception &e) {
    Py_DECREF(self);  // stops the threads already started
    PyErr_Format(PyExc_RuntimeError, "cannot start the pool's threads (%s)", e.what());
    return nullptr;
  }
  return reinterpret_cast<PyObject *>(self);
}

void pool_close_state(RunPool *self) {
  std::shared_ptr<PoolState> *state = self->state;
  if (!state) return;
  self->state = nullptr;
  Py_BEGIN_ALLOW_THREADS
  (*state)->stop();
  delete state;  // the last owner frees the state
  Py_END_ALLOW_THREADS
}

void pool_dealloc(PyObject *obj) {
  PyTypeObject *type = Py_TYPE(obj);
  pool_close_state(reinterpret_cast<RunPool *>(obj));
  type->tp_free(obj);
  Py_DECREF(type);  // instances of a heap type hold a reference to it
}

std::shared_ptr<PoolState> open_state(PyObject *obj) {
  std::shared_ptr<PoolState> *state = reinterpret_cast<RunPool *>(obj)->state;
  if (!state) {
    PyErr_SetString(PyExc_RuntimeError, "the RunPool is closed");
    return nullptr;
  }
  return *state;
}

PyObject *pool_submit(PyObject *obj, PyObject *args) {
  PyObject *dict = nullptr;
  if (!PyArg_ParseTuple(args, "O!", &PyDict_Type, &dict)) return nullptr;
  std::shared_ptr<PoolState> s = open_state(obj);
  if (!s) return nullptr;
  std::unique_ptr<RunJob> job(new (std::nothrow) RunJob());
  if (!job) return PyErr_NoMemory();
  if (!job_configure(dict, *job, "RunPool.submit")) return nullptr;
  long ticket;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->stopping) {
      PyErr_SetString(PyExc_RuntimeError, "the RunPool is closed");
      return nullptr;
    }
    ticket = job->ticket = s->next_ticket++;
    s->queued.push_back(std::move(job));
  }
  s->work.notify_one();
  return PyLong_FromLong(ticket);
}

// (ticket, result, None) or (ticket, None, exception) for one finished job.
PyObject *finished_item(RunJob &job) {
  PyObject *result = job_result(job);
  if (result) {
    PyObject *item = Py_BuildValue("(lOO)", job.ticket, result, Py_None);
    Py_DECREF(result);
    return item;
  }
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  if (tb && value) PyException_SetTraceback(value, tb);
  PyObject *item = value ? Py_BuildValue("(lOO)", job.ticket, Py_None, value) : nullptr;
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(tb);
  return item;
}

PyObject *pool_collect(PyObject *obj, PyObject *args, PyObject *kwds) {
  static const char *kwlist[] = {"block", nullptr};
  int block = 1;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "|p", const_cast<char **>(kwlist), &block))
    return nullptr;
  std::shared_ptr<PoolState> s = open_state(obj);
  if (!s) return nullptr;
  std::deque<std::unique_ptr<RunJob>> done;
  while (true) {
    bool idle = false, stopped = false;
    Py_BEGIN_ALLOW_THREADS
    {
      std::unique_lock<std::mutex> lock(s->mutex);
      // Wakes up now and then to let a signal (Ctrl-C) through.
      if (block)
        s->finished.wait_for(lock, std::chrono::milliseconds(100), [&s] {
          return s->stopping || !s->done.empty() || (s->queued.empty() && s->running == 0);
        });
      done.swap(s->done);
      idle = s->queued.empty() && s->running == 0;
      stopped = s->stopping;
    }
    Py_END_ALLOW_THREADS
    if (stopped) {
      PyErr_SetString(PyExc_RuntimeError, "the RunPool is closed");
      return nullptr;
    }
    if (!done.empty() || !block || idle) break;
    if (PyErr_CheckSignals() < 0) return nullptr;
  }
  PyObject *list = PyList_New(0);
  if (!list) return nullptr;
  for (std::unique_ptr<RunJob> &job : done) {
    PyObject *item = finished_item(*job);
    job.reset();  // the records' storage is the arrays' now, or freed
    if (!item || PyList_Append(list, item) < 0) {
      Py_XDECREF(item);
      Py_DECREF(list);
      return nullptr;
    }
    Py_DECREF(item);
  }
  return list;
}

PyObject *pool_pending(PyObject *obj, PyObject *) {
  std::shared_ptr<PoolState> s = open_state(obj);
  if (!s) return nullptr;
  std::lock_guard<std::mutex> lock(s->mutex);
  return PyLong_FromSize_t(s->queued.size() + s->done.size() + static_cast<size_t>(s->running));
}

PyObject *pool_most_running(PyObject *obj, PyObject *) {
  std::shared_ptr<PoolState> s = open_state(obj);
  if (!s) return nullptr;
  std::lock_guard<std::mutex> lock(s->mutex);
  return PyLong_FromLong(s->most_running);
}

PyObject *pool_close(PyObject *obj, PyObject *) {
  pool_close_state(reinterpret_cast<RunPool *>(obj));
  Py_RETURN_NONE;
}

PyObject *pool_enter(PyObject *obj, PyObject *) {
  if (!open_state(obj)) return nullptr;
  Py_INCREF(obj);
  return obj;
}

PyObject *pool_exit(PyObject *obj, PyObject *) {
  pool_close_state(reinterpret_cast<RunPool *>(obj));
  Py_RETURN_FALSE;
}

PyMethodDef pool_methods[] = {
    {"submit", pool_submit, METH_VARARGS,
     "submit(dict) -> int\n\n"
     "Configures a run from EOBRunPy's dictionary (raising what EOBRunPy raises for it) and "
     "queues it; returns its ticket, numbered from 0 in submission order."},
    {"collect", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(pool_collect)),
     METH_VARARGS | METH_KEYWORDS,
     "collect(block=True) -> list of (ticket, result, error)\n\n"
     "The runs finished since the last call, in the order they finished: result is what "
     "EOBRunPy would have returned (error None), or error the exception it would have raised "
     "(result None); their warnings are issued here. With block, waits until one has "
     "finished (returns [] when none is queued or running)."},
    {"pending", pool_pending, METH_NOARGS,
     "pending() -> int\n\nRuns queued, running, or finished and not collected."},
    {"most_running", pool_most_running, METH_NOARGS,
     "most_running() -> int\n\nThe most runs that were under way at once so far."},
    {"close", pool_close, METH_NOARGS,
     "close() -> None\n\nLets the runs under way finish, stops the threads and drops what was "
     "not collected. Idempotent; also on leaving a with block and on deletion."},
    {"__enter__", pool_enter, METH_NOARGS, nullptr},
    {"__exit__", pool_exit, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr}};

const char *const pool_doc =
    "RunPool(threads)\n\n"
    "EOBRunPy's runs on `threads` native threads, which never take the interpreter lock: "
    "submit(dict) configures and queues a run, collect() hands back the finished ones as "
    "EOBRunPy's results or exceptions. For many short runs from one Python thread.";

PyType_Slot pool_slots[] = {
    {Py_tp_new, reinterpret_cast<void *>(pool_new)},
    {Py_tp_dealloc, reinterpret_cast<void *>(pool_dealloc)},
    {Py_tp_methods, pool_methods},
    {Py_tp_doc, const_cast<char *>(pool_doc)},
    {0, nullptr}};

PyType_Spec pool_spec = {"EOBRun_module.RunPool", sizeof(RunPool), 0, Py_TPFLAGS_DEFAULT,
                         pool_slots};

}  // namespace

bool add_run_pool(PyObject *module) {
  PyObject *type = PyType_FromSpec(&pool_spec);
  if (!type) return false;
  const bool ok = PyModule_AddObjectRef(module, "RunPool", type) == 0;
  Py_DECREF(type);
  return ok;
}
