// Series containers: multipole masks, growth, extraction and joining,
// resampling, the amplitude/phase maps, the text files and their failures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Orvalis.h"
#include "test_helpers.h"
#include "internal/Containers.h"

namespace {

// Checks the series containers by filling records with closed-form contents, so that every copied,
// joined or resampled sample can be predicted from its time. The fixture points EOBPars at a
// record on its own stack, whose mode list decides which slots get arrays and whose output_dir
// decides where the writers put their files; read_lines brings those files back for comparison.
// Tests outside the fixture that touch records assert that EOBPars is null, so a fixture test must
// not leave it bound. Records are raw pointers that the tests free themselves.
std::vector<std::string> read_lines(const std::string &path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// A parameter record on the stack with the (2,2) multipole only and a fresh
// temporary output directory; EOBPars points to it during the test.
class Containers : public ::testing::Test {
 protected:
  // Declared first, so it is built before SetUp rebinds EOBPars and destroyed last, after p, dir
  // and tmp are gone.
  test_helpers::SavedRunState saved;
  test_helpers::TempDir tmp{"orvalis_containers"};
  // The parameter record points at this array and at out_modes, so they must live as long as p. A
  // test can change the mask that later allocations see by writing modes[0] alone. Entry 1 is the
  // slot of the (2,2) multipole.
  int modes[1] = {1};
  int out_modes[1] = {1};
  // Value-initialised, so a field that a test does not set reads as zero; the expected file
  // headers rely on it.
  EOBParameters p{};
  std::string dir;

  void SetUp() override {
    // A fatal assertion in SetUp keeps the test body from running, so no test writes files with an
    // empty directory name.
    ASSERT_FALSE(tmp.path.empty());
    dir = tmp.path;
    p.use_mode_lm = modes;
    p.use_mode_lm_size = 1;
    p.output_lm = out_modes;
    p.output_lm_size = 1;
    std::snprintf(p.output_dir, sizeof p.output_dir, "%s", dir.c_str());
    EOBPars = &p;
  }

  // Dynamics with times t_i and column v holding 100 v + t_i.
  static Dynamics *make_dyn(const std::vector<double> &t, const char *name = "dyn") {
    // The allocator hands the record back through the pointer's address. The name matters beyond
    // labelling, because the writers build the file name from it: "dyn" ends up in dyn.txt.
    Dynamics *d = nullptr;
    Dynamics_alloc(&d, static_cast<int>(t.size()), name);
    for (size_t i = 0; i < t.size(); i++) {
      d->time[i] = t[i];
      // The hundreds tell the column and the rest tells the time, so a swapped column or a shifted
      // sample shows up as long as times stay below 100. At t = 3, for example, EOB_PPHI holds 203
      // and EOB_E0 holds 703.
      for (int v = 0; v < EOB_DYNAMICS_NVARS; v++) d->data[v][i] = 100. * v + t[i];
    }
    return d;
  }
  // Multipoles with ampli = 1 + t, phase = -t in slot 1.
  static Waveform_lm *make_hlm(const std::vector<double> &t, const char *name = "hlm") {
    Waveform_lm *h = nullptr;
    Waveform_lm_alloc(&h, static_cast<int>(t.size()), name);
    for (size_t i = 0; i < t.size(); i++) {
      h->time[i] = t[i];
      // The offset of 1 keeps the amplitude apart from a zeroed array even at t = 0, and the
      // opposite sign of the phase keeps the two arrays from being mistaken for one another.
      h->ampli[1][i] = 1. + t[i];
      h->phase[1][i] = -t[i];
    }
    return h;
  }
  static std::vector<double> grid(double t0, double dt, int n) {
    std::vector<double> t(n);
    // Computed from the index instead of by repeated addition, so rounding does not build up and
    // the tests can compare times for exact equality.
    for (int i = 0; i < n; i++) t[i] = t0 + i * dt;
    return t;
  }
};

// ---------------------------------------------------------------------------
// Masks and sizes
// ---------------------------------------------------------------------------

TEST(MultipoleMask, ListsMinusOneAndEmpty) {
  // The flag on matters just for an empty list or a lone -1: 0 then selects no slot and 1 selects
  // every slot. A list that names slots gives the same mask with either value.
  struct Case {
    std::vector<int> idx;
    int on;
    std::vector<int> expect_on;  // slots expected 1; {-2} means "all"
  } cases[] = {
      {{1}, 0, {1}},
      {{1}, 1, {1}},
      {{-1}, 0, {}},
      {{-1}, 1, {-2}},
      {{}, 0, {}},
      {{}, 1, {-2}},
      {{0, 34, 40, -3, 1, 1}, 0, {0, 1, 34}},  // out-of-range entries ignored
      {{-1, 4}, 0, {4}},                       // -1 means "all" only on its own
  };
  for (const Case &c : cases) {
    int mask[KMAX];
    // Prefilled with a value that is neither 0 nor 1, so an entry that set_multipolar_idx_mask
    // leaves unwritten fails the comparison.
    for (int &m : mask) m = 7;
    set_multipolar_idx_mask(mask, KMAX, c.idx.data(), static_cast<int>(c.idx.size()), c.on);
    for (int k = 0; k < KMAX; k++) {
      // The marker -2 cannot collide with a slot, since k starts at 0; it makes want true for the
      // whole mask, while the next loop handles the explicit lists.
      bool want = (c.expect_on.size() == 1 && c.expect_on[0] == -2);
      for (int s : c.expect_on) want = want || s == k;
      EXPECT_EQ(mask[k], want ? 1 : 0) << "k=" << k << " on=" << c.on << " m=" << c.idx.size();
    }
  }
}

// The expected count is the number of whole steps that fit in the interval plus one for the
// starting point. From 20 to 2048 in steps of 1 there are 2028 steps and 2029 points; 1 / 0.3 =
// 3.33 gives 3 steps and 4 points, so the end need not be on the grid.
TEST(UniformSize, TruncatedCount) {
  EXPECT_EQ(get_uniform_size(10., 0., 0.5), 21);
  EXPECT_EQ(get_uniform_size(3.7, 3.7, 0.1), 1);
  EXPECT_EQ(get_uniform_size(1., 0., 0.3), 4);  // 0, 0.3, 0.6, 0.9
  EXPECT_EQ(get_uniform_size(2048., 20., 1.), 2029);
}

// ---------------------------------------------------------------------------
// Allocation and growth
// ---------------------------------------------------------------------------

TEST_F(Containers, MultipoleRecordsHoldOnlyTheRunsSlots) {
  Waveform_lm *h = nullptr;
  Waveform_lm_alloc(&h, 4, "hlm");
  EXPECT_STREQ(h->name, "hlm");
  EXPECT_EQ(h->size, 4);
  for (int k = 0; k < KMAX; k++) {
    EXPECT_EQ(h->kmask[k], k == 1 ? 1 : 0);
    EXPECT_EQ(h->ampli[k] != nullptr, k == 1) << k;
    EXPECT_EQ(h->phase[k] != nullptr, k == 1) << k;
  }
  for (int i = 0; i < 4; i++) EXPECT_EQ(h->ampli[1][i] + h->phase[1][i] + h->time[i], 0.);
  Waveform_lm_free(h);

  WaveformFD_lm *hf = nullptr;
  WaveformFD_lm_alloc(&hf, 3, "hflm");
  for (int k = 0; k < KMAX; k++) EXPECT_EQ(hf->F[k] != nullptr, k == 1) << k;
  EXPECT_EQ(hf->Fdot[1][2], 0.);
  WaveformFD_lm_free(hf);

  // {-1}: the containers hold no multipole at all.
  modes[0] = -1;
  // The new modes[0] reaches both allocators through p.use_mode_lm, without a mask argument. h was
  // freed above, so the variable can take a fresh record.
  Waveform_lm_t *ht = nullptr;
  Waveform_lm_t_alloc(&ht);
  Waveform_lm_alloc(&h, 4, "hlm");
  for (int k = 0; k < KMAX; k++) {
    EXPECT_EQ(ht->kmask[k], 0);
    EXPECT_EQ(h->kmask[k], 0);
    EXPECT_EQ(h->ampli[k], nullptr);
  }
  Waveform_lm_free(h);
  Waveform_lm_t_free(ht);
}

TEST_F(Containers, GrowthKeepsContentsAndRepointsArrays) {
  Dynamics *d = make_dyn(grid(0., 1., 5));
  // Dynamics_push sets the length to the given number of samples; it does not add that many. It
  // takes the address of the record pointer, and the old samples must survive the growth.
  Dynamics_push(&d, 1200);
  EXPECT_EQ(d->size, 1200);
  // The raw pointer is a view into the store. Growing the store can move its memory, so the
  // pointer has to be set again afterwards or it would refer to the released block.
  EXPECT_EQ(d->time, d->time_store.data());
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(d->time[i], i);
    for (int v = 0; v < EOB_DYNAMICS_NVARS; v++) EXPECT_EQ(d->data[v][i], 100. * v + i);
  }
  d->data[EOB_E0][1199] = 3.;  // the new tail is writable
  // The same call also shortens a series and keeps its head. Sample 2 of EOB_PPHI is still 100 * 2
  // + 2 = 202.
  Dynamics_push(&d, 3);
  EXPECT_EQ(d->size, 3);
  EXPECT_EQ(d->data[EOB_PPHI][2], 202.);
  Dynamics_free(d);

  Waveform_lm *h = make_hlm(grid(0., 0.5, 6));
  Waveform_lm_push(&h, 1000);
  // Growth must not bring a masked slot to life: code that tests for null to skip a multipole
  // depends on it.
  EXPECT_EQ(h->ampli[0], nullptr);
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(h->ampli[1][i], 1. + 0.5 * i);
    EXPECT_EQ(h->phase[1][i], -0.5 * i);
  }
  h->phase[1][999] = 1.;
  Waveform_lm_free(h);

  Waveform *w = nullptr;
  Waveform_alloc(&w, 0, "waveform");  // grows from nothing
  Waveform_push(&w, 2);
  w->real[1] = 4.;
  w->phase[1] = 5.;
  Waveform_push(&w, 700);
  EXPECT_EQ(w->real[1], 4.);
  EXPECT_EQ(w->phase[1], 5.);
  Waveform_free(w);

  WaveformFD *wf = nullptr;
  WaveformFD_alloc(&wf, 2, "wfd");
  wf->cimag[1] = -2.;
  WaveformFD_push(&wf, 600);
  EXPECT_EQ(wf->cimag[1], -2.);
  WaveformFD_free(wf);

  // Every free accepts null.
  Dynamics_free(nullptr);
  Waveform_free(nullptr);
  WaveformFD_free(nullptr);
  Waveform_lm_free(nullptr);
  WaveformFD_lm_free(nullptr);
  Waveform_lm_t_free(nullptr);
  NQCdata_free(nullptr);
}

TEST_F(Containers, SetParamsCopiesTheBinaryAndRunSettings) {
  // The values differ from field to field, so a copy from the wrong source shows up. The dynamics'
  // kapA2j, kapB2j and kapT2j come from japA2, japB2 and japT2, which is why p.kapA2j gets a value
  // that must not appear in d.
  p.M = 2.7;
  p.nu = 0.2;
  p.q = 2.5;
  p.chi2 = -0.3;
  p.Sstar = 0.11;
  p.C_Hex2 = 13.;
  p.cN3LO = -40.;
  p.rLSO = 5.9;
  p.rLR_tidal = 3.1;
  p.kapT4 = 77.;
  p.bar_alph2j_1 = 0.9;
  p.japA2 = 1.5;
  p.japB2 = 2.5;
  p.japT2 = 4.;
  p.kapA2j = -99.;  // not the source of the dynamics' kapA2j
  p.pGSF_tidal = 4.;
  p.abhf = 0.69;
  p.use_tidal = TIDES_VESTRA3;
  p.use_spins = 1;
  p.use_tidal_gravitomagnetic = TIDES_GM_PN;
  p.size = 500;
  p.dt = 0.5;
  p.ode_tmax = 2e8;
  Dynamics *d = nullptr;
  Dynamics_alloc(&d, 0, "dyn");
  // Both flags start at 1 to separate two behaviours: Dynamics_set_params resets store to 0 but
  // leaves noflx as the caller set it.
  d->store = 1;
  d->noflx = 1;
  Dynamics_set_params(d);
  EXPECT_EQ(d->store, 0);
  EXPECT_EQ(d->noflx, 1);
  EXPECT_EQ(d->M, 2.7);
  EXPECT_EQ(d->nu, 0.2);
  EXPECT_EQ(d->q, 2.5);
  EXPECT_EQ(d->chi2, -0.3);
  EXPECT_EQ(d->Sstar, 0.11);
  EXPECT_EQ(d->C_Hex2, 13.);
  EXPECT_EQ(d->cN3LO, -40.);
  EXPECT_EQ(d->rLSO, 5.9);
  EXPECT_EQ(d->rLR_tidal, 3.1);
  EXPECT_EQ(d->kapT4, 77.);
  EXPECT_EQ(d->bar_alph2j_1, 0.9);
  EXPECT_EQ(d->kapA2j, 1.5);
  EXPECT_EQ(d->kapB2j, 2.5);
  EXPECT_EQ(d->kapT2j, 4.);
  EXPECT_EQ(d->pGSF_tidal, 4.);
  EXPECT_EQ(d->abhf, 0.69);
  EXPECT_EQ(d->use_tidal, TIDES_VESTRA3);
  EXPECT_EQ(d->use_spins, 1);
  EXPECT_EQ(d->use_tidal_gravitomagnetic, TIDES_GM_PN);
  EXPECT_EQ(d->size, 500);
  EXPECT_EQ(d->dt, 0.5);
  EXPECT_EQ(d->t_stop, 2e8);
  // The record was allocated with no samples and took its size of 500 from p.size, so this push
  // has to come before any sample is read or written.
  Dynamics_push(&d, d->size);  // the driver then sizes the series
  EXPECT_EQ(d->time[499], 0.);
  Dynamics_free(d);
}

TEST_F(Containers, NQCTablesAreZeroed) {
  NQCdata *nqc = nullptr;
  NQCdata_alloc(&nqc);
  ASSERT_NE(nqc->flx, nullptr);
  ASSERT_NE(nqc->hlm, nullptr);
  // One sum reaches into both tables, at the last slot (34) and the last of the six columns of n
  // as well as at scalar and integer members.
  EXPECT_EQ(nqc->flx->a1[34] + nqc->hlm->n[34][5] + nqc->hlm->maxk + nqc->flx->activemode[0], 0.);
  NQCdata_free(nqc);
}

TEST(ContainersWithoutRun, NeedTheParameterRecord) {
  // An assertion instead of an expectation: with a parameter record left bound by another test,
  // the allocation below would find a mask and the fatal path would not be reached.
  ASSERT_EQ(EOBPars, nullptr);
  Waveform_lm *h = nullptr;
  EXPECT_FATAL(Waveform_lm_alloc(&h, 3, "hlm"), "EOBPars not set");
}

TEST(ContainersWithoutRun, AGivenMaskIsAllTheyNeed) {
  // With their mask as argument the containers read no parameter record;
  // an extracted window carries the mask of its source.
  ASSERT_EQ(EOBPars, nullptr);
  int mask[KMAX] = {};
  mask[0] = mask[4] = 1;
  mask[34] = 5;  // any non-zero flag holds the slot
  Waveform_lm *h = nullptr;
  WaveformFD_lm *hf = nullptr;
  Waveform_lm_t *ht = nullptr;
  Waveform_lm_alloc(&h, 6, "hlm", mask);
  WaveformFD_lm_alloc(&hf, 2, "hflm", mask);
  Waveform_lm_t_alloc(&ht, mask);
  for (int i = 0; i < 6; i++) h->time[i] = i;
  Waveform_lm *g = nullptr;
  // No mask is passed here and EOBPars is null, so the mask of g can come from h alone. The window
  // 1 to 3 includes both of its ends, which gives three samples.
  Waveform_lm_extract(h, 1., 3., &g, "hlm_mrg");
  for (int k = 0; k < KMAX; k++) {
    // Slot 34 was flagged with 5 but is expected as 1: the records store the mask normalised to 0
    // and 1, so comparing a stored entry with 1 is valid.
    const int want = (k == 0 || k == 4 || k == 34) ? 1 : 0;
    EXPECT_EQ(h->kmask[k], want) << k;
    EXPECT_EQ(hf->kmask[k], want) << k;
    EXPECT_EQ(ht->kmask[k], want) << k;
    EXPECT_EQ(g->kmask[k], want) << k;
    EXPECT_EQ(h->ampli[k] != nullptr, want == 1) << k;
    EXPECT_EQ(hf->ampli[k] != nullptr, want == 1) << k;
    EXPECT_EQ(g->phase[k] != nullptr, want == 1) << k;
  }
  EXPECT_EQ(g->size, 3);
  Waveform_lm_free(g);
  Waveform_lm_free(h);
  WaveformFD_lm_free(hf);
  Waveform_lm_t_free(ht);
}

// ---------------------------------------------------------------------------
// Extraction and joining
// ---------------------------------------------------------------------------

TEST_F(Containers, ExtractionWindows) {
  Dynamics *d = make_dyn(grid(0., 1., 10));  // t = 0..9
  // A non-zero scalar, so that the zero found in the extracted record below proves that it was not
  // copied.
  d->r = 12.;
  Waveform_lm *h = make_hlm(grid(0., 1., 10));
  // first is the index of the expected first sample and count the expected length. With a step of
  // 1 from 0, index and time are the same number: the window 2.5 to 6.5 starts at sample 2 and
  // ends at sample 6, which makes 5 samples.
  struct Case {
    double to, tn;
    int first, count;
  } cases[] = {
      {2.5, 6.5, 2, 5},   // from the sample before to, up to the last before tn
      {2., 6., 2, 5},     // on samples: both ends copied
      {-5., 4., 0, 5},    // starts before the series
      {3., 20., 3, 6},    // past the end: the last sample is left out
      {3., 9., 3, 6},     // ending exactly on the last sample: same rule
      {8.5, 8.7, 8, 1},
  };
  for (const Case &c : cases) {
    Dynamics *e = nullptr;
    Waveform_lm *g = nullptr;
    Dynamics_extract(d, c.to, c.tn, &e, "dyn_mrg");
    Waveform_lm_extract(h, c.to, c.tn, &g, "hlm_mrg");
    ASSERT_EQ(e->size, c.count) << c.to << " " << c.tn;
    ASSERT_EQ(g->size, c.count);
    EXPECT_STREQ(e->name, "dyn_mrg");
    EXPECT_STREQ(g->name, "hlm_mrg");
    EXPECT_EQ(e->r, 0.);  // scalars are not carried
    for (int i = 0; i < c.count; i++) {
      const double t = c.first + i;
      EXPECT_EQ(e->time[i], t);
      EXPECT_EQ(e->data[EOB_E0][i], 700. + t);
      EXPECT_EQ(g->time[i], t);
      EXPECT_EQ(g->ampli[1][i], 1. + t);
      EXPECT_EQ(g->phase[1][i], -t);
    }
    Dynamics_free(e);
    Waveform_lm_free(g);
  }
  Dynamics *e = nullptr;
  // The three refusals cover a reversed window, a start after the last time (9.5 against 9) and an
  // end before the first time (-1 against 0). A start before the series is no error as long as the
  // window reaches into it, as the case -5 to 4 shows.
  EXPECT_FATAL(Dynamics_extract(d, 5., 4., &e, "x"), "Bad choice of times: tn < to");
  EXPECT_FATAL(Dynamics_extract(d, 9.5, 12., &e, "x"), "Nothing to extract, to > time[size-1]");
  Waveform_lm *g = nullptr;
  EXPECT_FATAL(Waveform_lm_extract(h, -3., -1., &g, "x"), "Nothing to extract, tn < time[0]");
  Dynamics_free(d);
  Waveform_lm_free(h);
}

TEST_F(Containers, JoinReplacesTheTailWithoutRepeatingACommonTime) {
  // Run series t = 0..10 (step 1); merger window t = 5..8 (step 0.5) whose
  // first time coincides with a sample of the run.
  Dynamics *run = make_dyn(grid(0., 1., 11), "dyn");
  Dynamics *win = make_dyn(grid(5., 0.5, 7), "dyn_mrg");
  for (int i = 0; i < 7; i++) win->data[EOB_RAD][i] = -1. - i;  // tell the two apart
  // The join works in place on the run, whose size changes from 11 to 12: samples 0 to 4 are kept,
  // the seven window samples follow, and the run's samples from 5 to 10 are dropped.
  Dynamics_join(run, win, win->time[0]);
  EXPECT_STREQ(run->name, "dyn");
  // Samples 0..4 of the run, then the whole window: the coincident time 5
  // appears exactly once (taken from the window), and no sample is lost.
  ASSERT_EQ(run->size, 5 + 7);
  for (int i = 0; i < 5; i++) EXPECT_EQ(run->time[i], i);
  for (int i = 5; i < run->size; i++) {
    EXPECT_EQ(run->time[i], 5. + 0.5 * (i - 5));
    EXPECT_EQ(run->data[EOB_RAD][i], -1. - (i - 5));
    // make_dyn filled this column from the time in both records, so one formula must hold on both
    // sides of the joint; a mismatch would mean that times and data were moved by different
    // amounts.
    EXPECT_EQ(run->data[EOB_E0][i], 700. + run->time[i]);
  }
  // The comparison is strict because a spline needs strictly increasing knots; a time repeated at
  // the joint would break later resampling.
  for (int i = 1; i < run->size; i++) EXPECT_LT(run->time[i - 1], run->time[i]);
  EXPECT_EQ(win->size, 7);  // the second record is not changed
  Dynamics_free(run);
  Dynamics_free(win);

  // Window starting between samples: the run sample at or before `to` is
  // replaced by the window's first.
  Waveform_lm *hrun = make_hlm(grid(0., 1., 11));
  Waveform_lm *hwin = make_hlm(grid(5.25, 0.5, 4), "hlm_mrg");
  for (int i = 0; i < 4; i++) hwin->ampli[1][i] = -3.;
  Waveform_lm_join(hrun, hwin, 5.25);
  // The run's sample at 5 lies before 5.25 and is still dropped, so five samples (0 to 4) remain
  // in front of the window's four.
  ASSERT_EQ(hrun->size, 5 + 4);
  EXPECT_EQ(hrun->time[4], 4.);
  EXPECT_EQ(hrun->ampli[1][4], 5.);
  for (int i = 5; i < 9; i++) {
    EXPECT_EQ(hrun->time[i], 5.25 + 0.5 * (i - 5));
    EXPECT_EQ(hrun->ampli[1][i], -3.);
    EXPECT_EQ(hrun->phase[1][i], -hrun->time[i]);
  }
  // The earlier-starting record is continued whatever the argument order.
  Waveform_lm *late = make_hlm(grid(20., 1., 3));
  // Before this call hrun holds 0 to 4, then 5.25, 5.75, 6.25 and 6.75. The last sample at or
  // before 6 is 5.75, and it is replaced along with those after it, so six samples stay and the
  // three of late follow. The result goes into hrun although it is the second argument.
  Waveform_lm_join(late, hrun, 6.);  // hrun starts first: it is continued
  EXPECT_EQ(late->size, 3);
  ASSERT_EQ(hrun->size, 6 + 3);  // samples up to 5.25 (last before 5.75), then late
  EXPECT_EQ(hrun->time[5], 5.25);
  EXPECT_EQ(hrun->time[6], 20.);
  EXPECT_EQ(hrun->time[8], 22.);
  EXPECT_EQ(hrun->ampli[1][8], 23.);
  Waveform_lm_free(late);
  Waveform_lm_free(hrun);
  Waveform_lm_free(hwin);
}

TEST_F(Containers, JoinOutsideTheRangeDoesNothing) {
  Dynamics *a = make_dyn(grid(0., 1., 6));
  Dynamics *b = make_dyn(grid(3., 1., 4));  // 3..6
  Dynamics_join(a, b, 6.5);                 // after b's last time
  EXPECT_EQ(a->size, 6);
  // A joint at the first time of a would leave no sample of a in front of it, so the call returns
  // with a unchanged.
  Dynamics_join(a, b, 0.);  // not after a's first time
  EXPECT_EQ(a->size, 6);
  EXPECT_EQ(a->time[5], 5.);
  Dynamics_free(a);
  Dynamics_free(b);
}

// ---------------------------------------------------------------------------
// Resampling and amplitude/phase maps
// ---------------------------------------------------------------------------

TEST_F(Containers, ResamplingASmoothSeriesOntoAUniformGrid) {
  // Uneven times 0 .. ~20 with a smooth dynamics and multipole.
  std::vector<double> t(120);
  t[0] = 0.;
  // The steps vary between 0.04 and 0.20, so the knots are uneven but still strictly increasing.
  for (int i = 1; i < 120; i++) t[i] = t[i - 1] + 0.12 + 0.08 * std::sin(0.5 * i);
  Dynamics *d = make_dyn(t);
  Waveform_lm *h = make_hlm(t);
  for (size_t i = 0; i < t.size(); i++) {
    d->data[EOB_RAD][i] = 10. + std::cos(0.3 * t[i]);
    h->ampli[1][i] = std::exp(-0.05 * t[i]);
    h->phase[1][i] = 0.2 * t[i] * t[i];
  }
  // Starting at 1 puts several knots between the grid and the first knot, so the error of the end
  // condition at t = 0 has died down by then; that is why the looser tolerance is needed at the
  // far end alone.
  const double t0 = 1., dt = 0.25;
  // Taking the count from t.back() ends the grid at or before the last knot, so nothing has to be
  // extrapolated.
  const int n = get_uniform_size(t.back(), t0, dt);
  Dynamics_interp(d, n, t0, dt, "dyn_interp");
  Waveform_lm_interp(h, n, t0, dt, "");
  EXPECT_EQ(d->size, n);
  EXPECT_EQ(d->dt, dt);
  EXPECT_STREQ(d->name, "dyn_interp");
  EXPECT_STREQ(h->name, "hlm");  // an empty name keeps the old one
  for (int i = 0; i < n; i++) {
    const double ti = t0 + i * dt;
    // The natural end conditions (zero curvature) cost accuracy near the
    // last knot only; elsewhere the error is O(h^4).
    const double tol = (t.back() - ti < 1.5) ? 1e-3 : 1e-6;
    EXPECT_EQ(d->time[i], ti);
    EXPECT_EQ(h->time[i], ti);
    EXPECT_NEAR(d->data[EOB_RAD][i], 10. + std::cos(0.3 * ti), tol) << ti;
    EXPECT_NEAR(d->data[EOB_PHI][i], 100. + ti, 1e-12);  // lines exactly
    EXPECT_NEAR(h->ampli[1][i], std::exp(-0.05 * ti), tol) << ti;
    // The phase has a second derivative of 0.4 everywhere, against the zero that a natural spline
    // imposes at its ends, hence the tolerance ten times wider.
    EXPECT_NEAR(h->phase[1][i], 0.2 * ti * ti, 10 * tol) << ti;
  }
  Dynamics_free(d);
  Waveform_lm_free(h);
}

TEST_F(Containers, PolarisationResamplersRebuildTheOtherPair) {
  // h = A e^{-i phi} with slowly varying A, phi.
  const int n = 200;
  Waveform *w = nullptr;
  Waveform_alloc(&w, n, "waveform");
  for (int i = 0; i < n; i++) {
    const double t = 0.1 * i;
    w->time[i] = t;
    w->ampli[i] = 1. + 0.1 * t;
    w->phase[i] = 0.3 * t;
  }
  // The first flag picks the direction: 0 fills real and imag from amplitude and phase, 1 does the
  // reverse. The second flag asks for unwrapping of the phase.
  Waveform_rmap(w, 0, 0);
  for (int i = 0; i < n; i++) {
    EXPECT_DOUBLE_EQ(w->real[i], w->ampli[i] * std::cos(w->phase[i]));
    EXPECT_DOUBLE_EQ(w->imag[i], -w->ampli[i] * std::sin(w->phase[i]));
  }
  // Amplitude and phase are interpolated first and real and imag rebuilt from them. Both are
  // straight lines here, which a spline reproduces up to rounding, so the tolerance can be as
  // tight as 1e-10.
  Waveform_interp_ap(w, 50, 1., 0.3, "waveform_interp");
  EXPECT_EQ(w->size, 50);
  for (int i = 0; i < 50; i++) {
    const double t = 1. + i * 0.3;
    EXPECT_NEAR(w->real[i], (1. + 0.1 * t) * std::cos(0.3 * t), 1e-10);
    EXPECT_NEAR(w->imag[i], -(1. + 0.1 * t) * std::sin(0.3 * t), 1e-10);
  }
  // From real/imag: amplitude |h| and phase pi - arg h.
  Waveform_interp(w, 40, 1.5, 0.3, "");
  for (int i = 0; i < 40; i++) {
    const double t = 1.5 + i * 0.3;
    EXPECT_NEAR(w->ampli[i], 1. + 0.1 * t, t < 3. ? 1e-4 : 1e-5) << t;
    EXPECT_NEAR(w->phase[i], Pi - std::atan2(w->imag[i], w->real[i]), 1e-15);
  }
  // With unwrapping the rebuilt phase grows without jumps.
  Waveform_rmap(w, 1, 1);
  // The rebuilt phase is pi plus the original one, so differences are compared and not values: 0.3
  // * 0.3 = 0.09 per step. Without unwrapping it would drop by 2 pi near t = 10.5, where 0.3 t
  // passes pi, which lies inside this grid.
  for (int i = 1; i < 40; i++) EXPECT_NEAR(w->phase[i] - w->phase[i - 1], 0.09, 1e-4) << i;
  Waveform_free(w);
}

TEST_F(Containers, FrequencyDomainResamplingUsesEachSlotsOwnFrequencies) {
  const int n = 60;
  WaveformFD_lm *h = nullptr;
  WaveformFD_lm_alloc(&h, n, "hflm");
  for (int i = 0; i < n; i++) {
    const double F = 0.01 + 0.002 * i * (1. + 0.01 * i);  // uneven, increasing
    h->F[1][i] = F;
    h->Fdot[1][i] = 1.;
    h->ampli[1][i] = 2. - 3. * F;  // a line: reproduced exactly
    h->phase[1][i] = 5. * F;
  }
  const double Fmax = h->F[1][n - 1];
  // The grid starts below the slot's first frequency, 0.01, and runs past its last, about 0.198,
  // so both zero-filled ends are exercised.
  const double f0 = 0.005, df = 0.001;
  const int m = get_uniform_size(0.2, f0, df);
  WaveformFD_lm_interp_ap(h, m, f0, df, "hflm_interp");
  EXPECT_EQ(h->size, m);
  // After resampling, the slots share the one freq array, and the frequencies and their
  // derivatives held per slot are given up.
  EXPECT_EQ(h->F[1], nullptr);
  EXPECT_EQ(h->Fdot[1], nullptr);
  for (int i = 0; i < m; i++) {
    const double f = f0 + i * df;
    EXPECT_EQ(h->freq[i], f);
    // Zeros are expected at the end points as well as outside them: a value is interpolated
    // strictly inside the slot's own range.
    if (f <= 0.01 || f >= Fmax) {
      EXPECT_EQ(h->ampli[1][i], 0.) << f;
      EXPECT_EQ(h->phase[1][i], 0.) << f;
    } else {
      EXPECT_NEAR(h->ampli[1][i], 2. - 3. * f, 1e-12) << f;
      EXPECT_NEAR(h->phase[1][i], 5. * f, 1e-12) << f;
    }
  }
  WaveformFD_lm_free(h);

  WaveformFD *w = nullptr;
  WaveformFD_alloc(&w, 3, "wfd");
  w->preal[0] = 1.;
  w->creal[0] = 2.;
  w->pimag[0] = 4.;
  w->cimag[0] = -8.;
  // Amplitude and phase describe the sum of the two polarisations: the real part is 1 + 2 = 3 and
  // the imaginary part 4 - 8 = -4, so the modulus is 5.
  WaveformFD_rmap(w, 1, 0);
  EXPECT_DOUBLE_EQ(w->ampli[0], 5.);  // |3 - 4i|
  EXPECT_DOUBLE_EQ(w->phase[0], Pi - std::atan2(-4., 3.));
  // The reverse map is refused because one amplitude and one phase fix the sum of plus and cross
  // but not how it divides between them.
  EXPECT_FATAL(WaveformFD_rmap(w, 0, 0), "cannot fill real/imag of cross/plus polarization.");
  WaveformFD_free(w);
}

// ---------------------------------------------------------------------------
// Text files
// ---------------------------------------------------------------------------

TEST_F(Containers, DynamicsFileHeaderAndRows) {
  Dynamics *d = make_dyn({0.5, 1.25});
  d->data[EOB_MOMG][1] = -3.0e-4;
  Dynamics_output(d);
  const std::vector<std::string> lines = read_lines(dir + "/dyn.txt");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "# t:0 r:1 phi:2 Pphi:3 MOmega:4 ddor:5 Prstar:6 MOmega_orb:7 E:8");
  // Column v of the first row is 100 v + 0.5. The time is printed with 9 decimals and the data
  // with 12, and the text is compared exactly, so a change of format fails here.
  EXPECT_EQ(lines[1],
            "5.000000000e-01 5.000000000000e-01 1.005000000000e+02 2.005000000000e+02 "
            "3.005000000000e+02 4.005000000000e+02 5.005000000000e+02 6.005000000000e+02 "
            "7.005000000000e+02");
  // The 34 characters are the time (15), a blank and the first data column (18).
  EXPECT_EQ(lines[2].substr(0, 34), "1.250000000e+00 1.250000000000e+00");
  EXPECT_NE(lines[2].find(" -3.000000000000e-04 "), std::string::npos);
  Dynamics_free(d);
}

TEST_F(Containers, WaveformFileHeaderAndRows) {
  p.q = 2.;
  p.chi1 = 0.5;
  p.chi2 = -0.25;
  p.initial_frequency = 0.004;
  p.M = 1.;
  p.LambdaAl2 = 400.;
  p.LambdaBl4 = 1.5;
  p.distance = 100.;
  p.coalescence_angle = 0.;
  p.inclination = 1.25;
  Waveform *w = nullptr;
  Waveform_alloc(&w, 1, "waveform");
  w->time[0] = -2.5;
  w->real[0] = 1e-22;
  w->imag[0] = -2e-22;
  w->ampli[0] = 0.125;
  w->phase[0] = 3.;
  Waveform_output(w);
  const std::vector<std::string> lines = read_lines(dir + "/waveform.txt");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "# q=2.000000e+00 chizA=5.000000e-01 chizB=-2.500000e-01 f0=4.000000e-03");
  EXPECT_EQ(lines[1],
            "# M=1.000000e+00 LambdaA=[4.000000e+02,0.000000e+00,0.000000e+00] "
            "LambdaBl2=[0.000000e+00,0.000000e+00,1.500000e+00]");
  EXPECT_EQ(lines[2], "# D=1.000000e+02 phi=0.000000e+00 iota=1.250000e+00");
  EXPECT_EQ(lines[3], "# t:0 real:1 imag:2 Ampli:3 Phase:4");
  EXPECT_EQ(lines[4],
            "-2.500000000e+00 1.000000000000e-22 -2.000000000000e-22 1.250000000000e-01 "
            "3.000000000000e+00");
  // A second write truncates the file.
  Waveform_push(&w, 0);
  // With no samples left, the file holds its four header lines. Had the writer appended, there
  // would be nine lines: the five from before and four new ones.
  Waveform_output(w);
  EXPECT_EQ(read_lines(dir + "/waveform.txt").size(), 4u);
  Waveform_free(w);

  WaveformFD *wf = nullptr;
  WaveformFD_alloc(&wf, 1, "waveform_fd");
  wf->freq[0] = 20.;
  wf->preal[0] = 1.;
  wf->pimag[0] = 2.;
  wf->creal[0] = 3.;
  wf->cimag[0] = 4.;
  WaveformFD_output(wf);
  const std::vector<std::string> fl = read_lines(dir + "/waveform_fd.txt");
  ASSERT_EQ(fl.size(), 5u);
  EXPECT_EQ(fl[3], "# f:0 real:1 imag:2 Ampli:3 Phase:4");
  EXPECT_EQ(fl[4],
            "2.000000000e+01 1.000000000000e+00 2.000000000000e+00 3.000000000000e+00 "
            "4.000000000000e+00");
  WaveformFD_free(wf);
}

// The polarisations a run hands back hold no amplitude and phase; the file
// prints their columns as the zeros of a full record, and the record's
// amplitude and phase come into being when they are computed.
TEST_F(Containers, PolarisationRecordsWithoutAmplitudeAndPhase) {
  Waveform *lean = nullptr, *full = nullptr;
  Waveform_alloc_hpc(&lean, 3, "lean");
  Waveform_alloc(&full, 3, "full");
  EXPECT_EQ(lean->ampli, nullptr);
  EXPECT_EQ(lean->phase, nullptr);
  for (int i = 0; i < 3; i++) {
    // Both records get the same times and polarisations, so the two files may differ only through
    // the missing amplitude and phase arrays.
    lean->time[i] = full->time[i] = 0.5 * i - 1.;
    lean->real[i] = full->real[i] = 1e-21 * (i + 1);
    lean->imag[i] = full->imag[i] = -3e-22 * i;
  }
  Waveform_output(lean);
  Waveform_output(full);
  const std::vector<std::string> a = read_lines(dir + "/lean.txt"), b = read_lines(dir + "/full.txt");
  ASSERT_EQ(a.size(), 7u);
  EXPECT_EQ(a, b);
  // Four header lines come first, so entry 5 is the second sample: time 0.5 * 1 - 1 = -0.5, real
  // 2e-21 and imag -3e-22.
  EXPECT_EQ(a[5], "-5.000000000e-01 2.000000000000e-21 -3.000000000000e-22 0.000000000000e+00 "
                  "0.000000000000e+00");
  // The map must create the two arrays before it fills them, since the record was allocated
  // without them.
  Waveform_rmap(lean, 1, 0);
  ASSERT_NE(lean->ampli, nullptr);
  EXPECT_DOUBLE_EQ(lean->ampli[1], std::hypot(2e-21, 3e-22));
  Waveform_free(lean);
  Waveform_free(full);

  WaveformFD *fd = nullptr;
  WaveformFD_alloc_hpc(&fd, 2, "lean_fd");
  EXPECT_EQ(fd->ampli, nullptr);
  for (int i = 0; i < 2; i++) {
    fd->freq[i] = 20. + i;
    fd->preal[i] = fd->pimag[i] = fd->creal[i] = 1.;
    fd->cimag[i] = -1.;
  }
  WaveformFD_rmap(fd, 1, 0);
  ASSERT_NE(fd->ampli, nullptr);
  // The real parts add up to 1 + 1 = 2 and the imaginary parts cancel, 1 - 1 = 0, so the amplitude
  // is exactly 2.
  EXPECT_DOUBLE_EQ(fd->ampli[1], 2.);
  WaveformFD_free(fd);
}

TEST_F(Containers, MultipoleFilesOnlyForRequestedAndHeldSlots) {
  int req[] = {0, 1, 4};  // (2,1), (2,2), (3,3); the record holds only (2,2)
  // A file needs both conditions: the slot is listed in output_lm and the record has arrays for
  // it. Slots 0 and 4 are requested but masked out, so they are skipped without an error.
  p.output_lm = req;
  p.output_lm_size = 3;
  Waveform_lm *h = make_hlm({0., 0.5});
  Waveform_lm_output(h);
  Waveform_lm_output_reim(h);
  namespace fs = std::filesystem;
  EXPECT_TRUE(fs::exists(dir + "/hlm_l2_m2.txt"));
  EXPECT_TRUE(fs::exists(dir + "/hlm_l2_m2_reim.txt"));
  EXPECT_FALSE(fs::exists(dir + "/hlm_l2_m1.txt"));
  EXPECT_FALSE(fs::exists(dir + "/hlm_l3_m3.txt"));
  const std::vector<std::string> ap = read_lines(dir + "/hlm_l2_m2.txt");
  ASSERT_EQ(ap.size(), 2u);
  EXPECT_EQ(ap[1], "5.000000000e-01 1.5000000000000000e+00 -5.0000000000000000e-01");
  const std::vector<std::string> ri = read_lines(dir + "/hlm_l2_m2_reim.txt");
  ASSERT_EQ(ri.size(), 2u);
  // The imaginary column is -A sin(phase). make_hlm stores the phase at t = 0 as -0, so the two
  // signs cancel and the zero is printed without a minus.
  EXPECT_EQ(ri[0], "0.000000000e+00 1.000000000000e+00 0.000000000000e+00");
  Waveform_lm_free(h);

  WaveformFD_lm *hf = nullptr;
  WaveformFD_lm_alloc(&hf, 1, "hlm");
  // The rows take their frequency from the common freq array; the slot's own F is left at zero and
  // must not appear in the files.
  hf->freq[0] = 0.01;
  hf->ampli[1][0] = 2.;
  hf->phase[1][0] = 0.;
  WaveformFD_lm_output(hf);
  WaveformFD_lm_output_reim(hf);
  EXPECT_EQ(read_lines(dir + "/FD_hlm_l2_m2.txt")[0],
            "1.000000000e-02 2.0000000000000000e+00 0.0000000000000000e+00");
  // Here the phase is +0, so -A sin(phase) is a negative zero and its minus sign is part of the
  // expected text.
  EXPECT_EQ(read_lines(dir + "/FD_hlm_l2_m2_reim.txt")[0],
            "1.000000000e-02 2.000000000000e+00 -0.000000000000e+00");
  EXPECT_FALSE(fs::exists(dir + "/FD_hlm_l2_m1.txt"));
  WaveformFD_lm_free(hf);
}

TEST_F(Containers, OverlongOrUnopenablePathsAreFatal) {
  Waveform *w = nullptr;
  Waveform_alloc(&w, 1, "waveform");
  // 1020 characters of directory + "/waveform.txt" do not fit 1024.
  std::string longdir = dir + "/" + std::string(1020 - dir.size() - 1, 'd');
  std::snprintf(p.output_dir, sizeof p.output_dir, "%s", longdir.c_str());
  EXPECT_FATAL(Waveform_output(w), "error opening file " + longdir + "/waveform.txt");
  // The same directory serves the other two writers: 1020 characters plus the 8 of "/dyn.txt" or
  // "/wfd.txt" also exceed the limit.
  Dynamics *d = make_dyn({0.});
  EXPECT_FATAL(Dynamics_output(d), "error opening file");
  WaveformFD *wf = nullptr;
  WaveformFD_alloc(&wf, 1, "wfd");
  EXPECT_FATAL(WaveformFD_output(wf), "error opening file");

  // The per-multipole files have 2048 characters: a 1023-character
  // directory and a 1023-character name overflow them.
  std::string dir1023 = dir + "/" + std::string(1023 - dir.size() - 1, 'e');
  std::snprintf(p.output_dir, sizeof p.output_dir, "%s", dir1023.c_str());
  // Proves that snprintf did not cut the directory. Directory, slash and name then take 1023 + 1 +
  // 1023 = 2047 characters, and the multipole suffix pushes the path over 2048.
  ASSERT_EQ(std::string(p.output_dir).size(), 1023u);
  Waveform_lm *h = make_hlm({0.}, std::string(1023, 'n').c_str());
  ASSERT_EQ(std::string(h->name).size(), 1023u);
  EXPECT_FATAL(Waveform_lm_output_reim(h), "error opening file");
  EXPECT_FATAL(Waveform_lm_output(h), "error opening file");

  // A directory that does not exist.
  std::snprintf(p.output_dir, sizeof p.output_dir, "%s/missing", dir.c_str());
  // This path is short enough, so the failure comes from opening the file: the writer does not
  // create a missing directory. w has been through a failed write already and is still usable, and
  // it remains the caller's to free.
  EXPECT_FATAL(Waveform_output(w), "error opening file " + dir + "/missing/waveform.txt");
  Waveform_free(w);
  WaveformFD_free(wf);
  Dynamics_free(d);
  Waveform_lm_free(h);
}

}  // namespace
