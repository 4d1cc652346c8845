// Resummed amplitude corrections f_lm = rho_lm^l of the factorised
// multipoles: the orbital (non-spinning) part and the spin-dependent parts.
#include "Orvalis.h"
#include "internal/Multipoles.h"
#include "internal/Toolkit.h"

#include <array>
#include <cmath>
#include <cstring>
#include <iterator>

// ===========================================================================
// Resummed amplitudes f_lm = rho_lm^l
// ===========================================================================
//
// rho_lm is the Taylor polynomial T_lm(x) = 1 + b1 x + ... + b6 x^6 in
// x = v_phi^2 (Damour, Iyer & Nagar 2009, Appendix C, with the 4PN and
// 5PN test-mass terms and the higher-multipole completions of Messina et al.
// 2018, PRD 97 084016, arXiv:1801.02366, and Nagar et al. 2020), or in the
// higher-multipole family a Pade approximant of it.
//
// Cache: b1(nu), b2(nu) and the x-independent part of b3..b6 (which depends
// on nu for (2,2), (3,1), (3,3)) are stored once per run, when the owning
// first-call flag of EOBPars is set; each call adds the logarithmic parts
// E_m = Eulerlog(x, m) and L = ln x.

#define FLM_NCOEF (7)  // x^0 .. x^6

// b1(nu) (column 1) and b2(nu) (column 2) for all 35 multipoles; the same in
// both orbital variants.
static void flm_fill_b12(double nu, double (*c)[FLM_NCOEF]) {
  const double nu2 = nu * nu, nu3 = nu2 * nu, nu4 = nu3 * nu;
  const double c6 = 1. - 5. * nu + 5. * nu2;
  const double c7 = 1. - 4. * nu + 3. * nu2;
  const double d8 = 7. * nu3 - 14. * nu2 + 7. * nu - 1.;
  const double d9 = 4. * nu3 - 10. * nu2 + 6. * nu - 1.;
  const double m3 = 3. * nu - 1., m2 = 2. * nu - 1.;

  // (2,1)
  c[0][1] = -59. / 56. + 23. / 84. * nu;
  c[0][2] = -47009. / 56448. - 10993. / 14112. * nu + 617. / 4704. * nu2;
  // (2,2)
  c[1][1] = -43. / 42. + 55. / 84. * nu;
  c[1][2] = -20555. / 10584. - 33025. / 21168. * nu + 19583. / 42336. * nu2;
  // (3,1)
  c[2][1] = -13. / 18. - 2. / 9. * nu;
  c[2][2] = 101. / 7128. - 1685. / 1782. * nu - 829. / 1782. * nu2;
  // (3,2)
  c[3][1] = (328. - 1115. * nu + 320. * nu2) / (270. * m3);
  c[3][2] = (-1444528. + 8050045. * nu - 4725605. * nu2 - 20338960. * nu3 + 3085640. * nu4) /
            (1603800. * m3 * m3);
  // (3,3)
  c[4][1] = -7. / 6. + 2. / 3. * nu;
  c[4][2] = -6719. / 3960. - 1861. / 990. * nu + 149. / 330. * nu2;
  // (4,1)
  c[5][1] = (602. - 1385. * nu + 288. * nu2) / (528. * m2);
  c[5][2] = -0.36778992787515513;
  // (4,2)
  c[6][1] = (1146. - 3530. * nu + 285. * nu2) / (1320. * m3);
  c[6][2] = -(114859044. - 295834536. * nu - 1204388696. * nu2 + 3047981160. * nu3 +
              379526805. * nu4) /
            (317116800. * m3 * m3);
  // (4,3)
  c[7][1] = (222. - 547. * nu + 160. * nu2) / (176. * m2);
  c[7][2] = -0.9783218202252293;
  // (4,4)
  c[8][1] = (1614. - 5870. * nu + 2625. * nu2) / (1320. * m3);
  c[8][2] = (-511573572. + 2338945704. * nu - 313857376. * nu2 - 6733146000. * nu3 +
             1252563795. * nu4) /
            (317116800. * m3 * m3);
  // (5,1) -- k = 9
  c[9][1] = (319. - 626. * nu + 8. * nu2) / (390. * m2);
  c[9][2] = -0.1047896120973044;
  // (5,2)
  c[10][1] = (-15828. + 84679. * nu - 104930. * nu2 + 21980. * nu3) / (13650. * c6);
  c[10][2] = -0.4629337197600934;
  // (5,3)
  c[11][1] = (375. - 850. * nu + 176. * nu2) / (390. * m2);
  c[11][2] = -0.5788010707241477;
  // (5,4)
  c[12][1] = (-17448. + 96019. * nu - 127610. * nu2 + 33320. * nu3) / (13650. * c6);
  c[12][2] = -1.0442142414362194;
  // (5,5)
  c[13][1] = (487. - 1298. * nu + 512. * nu2) / (390. * m2);
  c[13][2] = -1.5749727622804546;
  // (6,1)
  c[14][1] = (-161. + 694. * nu - 670. * nu2 + 124. * nu3) / (144. * c7);
  c[14][2] = -0.29175486850885135;
  // (6,2)
  c[15][1] = (-74. + 378. * nu - 413. * nu2 + 49. * nu3) / (84. * c6);
  c[15][2] = -0.24797525070634313;
  // (6,3)
  c[16][1] = (-169. + 742. * nu - 750. * nu2 + 156. * nu3) / (144. * c7);
  c[16][2] = -0.5605554442947213;
  // (6,4)
  c[17][1] = (-86. + 462. * nu - 581. * nu2 + 133. * nu3) / (84. * c6);
  c[17][2] = -0.7228451986855349;
  // (6,5)
  c[18][1] = (-185. + 838. * nu - 910. * nu2 + 220. * nu3) / (144. * c7);
  c[18][2] = -1.0973940686333457;
  // (6,6) -- k = 19
  c[19][1] = (-106. + 602. * nu - 861. * nu2 + 273. * nu3) / (84. * c6);
  c[19][2] = -1.5543111183867486;
  // (7,1)
  c[20][1] = (-618. + 2518. * nu - 2083. * nu2 + 228. * nu3) / (714. * c7);
  c[20][2] = -0.1508235111143767;
  // (7,2)
  c[21][1] = (16832. - 123489. * nu + 273924. * nu2 - 190239. * nu3 + 32760. * nu4) /
             (14994. * d8);
  c[21][2] = -0.351319484450667;
  // (7,3)
  c[22][1] = (-666. + 2806. * nu - 2563. * nu2 + 420. * nu3) / (714. * c7);
  c[22][2] = -0.37187416047628863;
  // (7,4)
  c[23][1] = (17756. - 131805. * nu + 298872. * nu2 - 217959. * nu3 + 41076. * nu4) /
             (14994. * d8);
  c[23][2] = -0.6473746896670599;
  // (7,5)
  c[24][1] = (-762. + 3382. * nu - 3523. * nu2 + 804. * nu3) / (714. * c7);
  c[24][2] = -0.8269193364414116;
  // (7,6)
  c[25][1] = (2144. - 16185. * nu + 37828. * nu2 - 29351. * nu3 + 6104. * nu4) / (1666. * d8);
  c[25][2] = -1.1403265020692532;
  // (7,7)
  c[26][1] = (-906. + 4246. * nu - 4963. * nu2 + 1380. * nu3) / (714. * c7);
  c[26][2] = -1.5418467934923434;
  // (8,1)
  c[27][1] = (20022. - 126451. * nu + 236922. * nu2 - 138430. * nu3 + 21640. * nu4) /
             (18240. * d9);
  c[27][2] = -0.26842133517043704;
  // (8,2)
  c[28][1] = (2462. - 17598. * nu + 37119. * nu2 - 22845. * nu3 + 3063. * nu4) / (2736. * d8);
  c[28][2] = -0.2261796441029474;
  // (8,3) -- k = 29
  c[29][1] = (20598. - 131059. * nu + 249018. * nu2 - 149950. * nu3 + 24520. * nu4) /
             (18240. * d9);
  c[29][2] = -0.4196774909106648;
  // (8,4)
  c[30][1] = (2666. - 19434. * nu + 42627. * nu2 - 28965. * nu3 + 4899. * nu4) / (2736. * d8);
  c[30][2] = -0.47652059150068155;
  // (8,5)
  c[31][1] = (4350. - 28055. * nu + 54642. * nu2 - 34598. * nu3 + 6056. * nu4) / (3648. * d9);
  c[31][2] = -0.7220789990670207;
  // (8,6)
  c[32][1] = (1002. - 7498. * nu + 17269. * nu2 - 13055. * nu3 + 2653. * nu4) / (912. * d8);
  c[32][2] = -0.9061610303170207;
  // (8,7)
  c[33][1] = (23478. - 154099. * nu + 309498. * nu2 - 207550. * nu3 + 38920. * nu4) /
             (18240. * d9);
  c[33][2] = -1.175404252991305;
  // (8,8)
  c[34][1] = (3482. - 26778. * nu + 64659. * nu2 - 53445. * nu3 + 12243. * nu4) / (2736. * d8);
  c[34][2] = -1.5337092502821381;
}

// One coefficient b_j (j = 3..6) of multipole k:
//   b_j = c0 + cE E_m + cL L + cL2 L^2,  E_m = Eulerlog(x, m), L = ln x,
// plus, for b3 of (2,2), (3,1), (3,3), a nu-polynomial added when the cache
// is filled. hm = 1 marks the terms present only in the higher-multipole
// family. Multipoles without a row have b3 = ... = b6 = 0.
struct flm_term {
  int k, j, hm;
  double c0, cE, cL, cL2;
};
static constexpr flm_term flm_terms[] = {
    // (2,1)
    {0, 3, 0, 2.9192806270460925, -107. / 105., 0., 0.},
    {0, 4, 0, -1.28235780892213, 6313. / 5880., 0., 0.},
    {0, 5, 0, -3.8466571723355227, 0.8486467106683944, 0., 0.},
    {0, 6, 1, -0.5361453134743557, 0., -1.5600367264240624, 11449. / 88200.},
    // (2,2)
    {1, 3, 0, 12.736034731834051, -428. / 105., 0., 0.},
    {1, 4, 0, -2.4172313935587004, 9202. / 2205., 0., 0.},
    {1, 5, 0, -30.14143102836864, 439877. / 55566., 0., 0.},
    // (3,1)
    {2, 3, 0, 1.9098284139598072, -26. / 63., 0., 0.},
    {2, 4, 0, 0.5368150316615179, 169. / 567., 0., 0.},
    {2, 5, 0, 1.4497991763035063, -0.0058477188106817735, 0., 0.},  // 10
    // (3,2)
    {3, 3, 0, 6.220997955214429, -104. / 63., 0., 0.},
    {3, 4, 0, -3.4527288879001268, 17056. / 8505., 0., 0.},
    {3, 5, 1, -4.527041916522104, 0., 0.7434273758553593, 0.},
    {3, 6, 1, 2.981937332103236, 0., -4.174659406514164, 1352. / 3969.},
    // (3,3)
    {4, 3, 0, 14.10891386831863, -26. / 7., 0., 0.},
    {4, 4, 0, -6.723375314944128, 13. / 3., 0., 0.},
    {4, 5, 0, -29.568699895427518, 87347. / 13860., 0., 0.},
    {4, 6, 1, 4.243421536501654, 0., -18.544715779075535, 169. / 98.},
    // (4,1)
    {5, 3, 0, 0.6981550175535535, -1571. / 6930., 0., 0.},
    {5, 4, 0, -0.7931524512893319, 0.2584672482399755, 0., 0.},  // 20
    {5, 5, 1, -0.7387476952133781, 0., 0.04168816570648404, 0.},
    {5, 6, 1, -0.6064347876689996, 0., -0.07814851722217524, 0.006423857727970282},
    // (4,2)
    {6, 3, 0, 848238724511. / 219761942400., -199276197120. / 219761942400., 0., 0.},
    {6, 4, 0, -0.6621921297263365, 0.787251738160829, 0., 0.},
    {6, 5, 1, 0.06645231153714223, 0., 0.1642172945446263, 0.},
    {6, 6, 1, 4.702094939698349, 0., -1.4492579183627639, 0.10278172364752451},
    // (4,3)
    {7, 3, 0, 8.519456157072423, -1571. / 770., 0., 0.},
    {7, 4, 0, -5.353216984886716, 174381. / 67760., 0., 0.},
    {7, 5, 1, -6.009171404553495, 0., 0.9980153114115813, 0.},
    {7, 6, 1, 4.946612919993593, 0., -6.324527902445177, 0.5203324759655928},  // 30
    // (4,4)
    {8, 3, 0, 15.108111214795123, -12568. / 3465., 0., 0.},
    {8, 4, 0, -8.857121657199649, 4.434988849534304, 0., 0.},
    {8, 5, 1, -14.633690582678764, 0., 2.9256460798810267, 0.},
    {8, 6, 1, 5.370820281253527, 0., -18.028080626090983, 1.6445075783603922},
    // (5,1)
    {9, 3, 0, 0.642701885362399, -1546. / 10725., 0., 0.},
    {9, 4, 0, -0.07651588046467575, 0.11790664036817883, 0., 0.},
    {9, 5, 1, 0.21122562893780544, 0., 0.007552668545567954, 0.},
    {9, 6, 1, 0.6954698480021734, 0., -0.045868829656707945, 0.0025973734113594253},
    // (5,2)
    {10, 3, 0, 2.354458371550237, -6184. / 10725., 0., 0.},
    {10, 4, 1, -0.3626116833872829, 0., 0.3342993826686134, 0.},  // 40
    {10, 5, 1, -1.2210109278350054, 0., 0.13346303603712903, 0.},
    {10, 6, 1, 0.3307525613092741, 0., -0.5563049901981456, 0.041557974581750805},
    // (5,3)
    {11, 3, 0, 5.733973288504755, -4638. / 3575., 0., 0.},
    {11, 4, 0, -1.9573287625526001, 2319. / 1859., 0., 0.},
    {11, 5, 1, -1.2893903635541462, 0., 0.3754516595830205, 0.},
    {11, 6, 1, 5.534516111977199, 0., -2.7581826438099877, 0.21038724632011346},
    // (5,4)
    {12, 3, 0, 10.252052781721588, -24736. / 10725., 0., 0.},
    {12, 4, 1, 0.9710490992022113, 0., 1.474060052767745, 0.},
    {12, 5, 1, -7.1507394017332215, 0., 1.204181047839922, 0.},
    {12, 6, 1, 6.158685718798627, 0., -8.019325343664953, 0.6649275933080129},  // 50
    // (5,5)
    {13, 3, 0, 15.939827047208668, -1546. / 429., 0., 0.},
    {13, 4, 0, -10.272578060123237, 376451. / 83655., 0., 0.},
    {13, 5, 1, -14.6765788895478, 0., 2.837887984248931, 0.},
    {13, 6, 1, 5.945650657963235, 0., -17.987106103978597, 1.623358382099641},
    // (6,1)
    {14, 3, 0, 0.21653486654395454, -901. / 9009., 0., 0.},
    {14, 4, 1, -0.4191005874775984, 0., 0.05590898299231632, 0.},
    {14, 5, 1, -0.5470367600420012, 0., 0.014589362666582032, 0.},
    {14, 6, 1, -0.670468777932017, 0., -0.010612705664941704, 0.001250277515678781},
    // (6,2)
    {15, 3, 0, 1.7942694138754138, -3604. / 9009., 0., 0.},
    {15, 4, 1, 0.11894436114207466, 0., 0.17621003335289048, 0.},  // 60
    {15, 5, 1, -0.020168519020176922, 0., 0.049600555197339365, 0.},
    {15, 6, 1, 1.309213587926891, 0., -0.2999857992501745, 0.020004440250860497},
    // (6,3)
    {16, 3, 0, 4.002558222882566, -901. / 1001., 0., 0.},
    {16, 4, 1, -0.1730141439953753, 0., 11713. / 22176., 0.},
    {16, 5, 1, -1.8598787273050426, 0., 0.25227794970506684, 0.},
    {16, 6, 1, 1.5038409846301928, 0., -1.338879975568653, 0.10127247876998127},
    // (6,4)
    {17, 3, 0, 7.359388663371044, -14416. / 9009., 0., 0.},
    {17, 4, 1, 1.1251294602654682, 0., 0.8191385334242477, 0.},
    {17, 5, 1, -2.526252757555509, 0., 0.5783403476662599, 0.},
    {17, 6, 1, 6.219386619889917, 0., -4.058212416583905, 0.32007104401376796},  // 70
    // (6,5)
    {18, 3, 0, 11.623366217471297, -22525. / 9009., 0., 0.},
    {18, 4, 1, 1.1674823841175552, 0., 1.6060810331643665, 0.},
    {18, 5, 1, -8.03974835627666, 0., 1.3718948493709684, 0.},
    {18, 6, 1, 6.951424091591444, 0., -9.365685783541718, 0.7814234472992382},
    // (6,6)
    {19, 3, 0, 16.645950799433503, -3604. / 1001., 0., 0.},
    {19, 4, 1, 2.5867656736437215, 0., 47753. / 21021., 0.},
    {19, 5, 1, -14.719871717781357, 0., 2.7980705647681527, 0.},
    {19, 6, 1, 6.313182769619637, 0., -18.073907939714612, 1.6203596603197004},
    // (7,1), (7,3), (7,5), (7,7)
    {20, 3, 0, 0.2581280702019663, -0.07355557607658449, 0., 0.},
    {22, 3, 0, 3.0835293524055283, -35844. / 54145., 0., 0.},  // 80
    {24, 3, 0, 8.750589067052443, -59740. / 32487., 0., 0.},
    {26, 3, 0, 17.255875091408523, -11948. / 3315., 0., 0.},
};
static constexpr int flm_nterms = (int)std::size(flm_terms);

// nu-dependent part of b3 of (2,2), (3,1), (3,3).
static void flm_add_b3nu(double nu, double (*c)[FLM_NCOEF]) {
  const double nu2 = nu * nu, nu3 = nu2 * nu;
  c[1][3] += -2.902228713904598 * nu - 1.9301558466099282 * nu2 + 0.2715020968103451 * nu3;
  c[2][3] += -2.5392962422372443 * nu + 174535. / 75816. * nu2 - 0.5813492634480288 * nu3;
  c[4][3] += -2.9238579082803917 * nu - 1.7781727531727531 * nu2 + 12011. / 46332. * nu3;
}

// Per-run cache of one orbital variant: the x-independent part of every
// coefficient, columns 0..6, for the nu it was filled with; a scratch table;
// and the last result. Between two fills the result depends on x alone, and
// the run asks for the same x twice in a row at every stored sample (the
// multipoles, then the flux of the next step from that state).
struct flm_cache {
  double c[KMAX][FLM_NCOEF];
  double nu;
  RunCacheStamp stamp;
  double b[KMAX][FLM_NCOEF];  // c plus the log terms at the last x
  bool last_ok;
  double last_x, last_rho[KMAX], last_f[KMAX];
};
static thread_local flm_cache flm_cache_v1, flm_cache_HM;

// Refills `cache` for nu on the first use in a run (stamp out of date) or
// when the first-call flag of the run is set (and clears it). Without a
// parameter record (helper code, tests) the cache follows nu instead.
static void flm_refresh(flm_cache &cache, int flag, int hm, double nu) {
  bool refresh = !cache.stamp.current();
  if (EOBPars) {
    if (EOBPars->firstcall[flag]) {
      refresh = true;
      EOBPars->firstcall[flag] = 0;
    }
  } else if (!(nu == cache.nu)) {
    refresh = true;
  }
  if (!refresh) return;
  for (int k = 0; k < KMAX; k++) {
    cache.c[k][0] = 1.;
    for (int j = 1; j < FLM_NCOEF; j++) cache.c[k][j] = 0.;
  }
  flm_fill_b12(nu, cache.c);
  for (int i = 0; i < flm_nterms; i++) {
    const flm_term &t = flm_terms[i];
    if (t.hm && !hm) continue;
    cache.c[t.k][t.j] = t.c0;
  }
  flm_add_b3nu(nu, cache.c);
  std::memcpy(cache.b, cache.c, sizeof cache.c);
  cache.last_ok = false;
  cache.nu = nu;
  cache.stamp.renew();
}

// The last result of the variant if it was for this x (the same bits).
static bool flm_last_get(const flm_cache &cache, double x, double *rholm, double *flm) {
  if (!cache.last_ok || std::memcmp(&x, &cache.last_x, sizeof x) != 0) return false;
  std::memcpy(rholm, cache.last_rho, sizeof cache.last_rho);
  std::memcpy(flm, cache.last_f, sizeof cache.last_f);
  return true;
}

static void flm_last_put(flm_cache &cache, double x, const double *rholm, const double *flm) {
  cache.last_x = x;
  std::memcpy(cache.last_rho, rholm, sizeof cache.last_rho);
  std::memcpy(cache.last_f, flm, sizeof cache.last_f);
  cache.last_ok = true;
}

// ln m, m = 0..7 (entry 0 unused), for the Euler logarithms.
static const double flm_logm[8] = {0.,          0.,          std::log(2.), std::log(3.),
                                   std::log(4.), std::log(5.), std::log(6.), std::log(7.)};

// Coefficients of multipoles k at this x: the cached part plus the
// logarithmic terms, E_m = gamma_E + ln 2 + ln m + (1/2) ln x, written into
// the cache's scratch (only the slots with a log term change with x). The
// loop over the term table unrolls at compile time; a term with only an
// Euler logarithm (cL = cL2 = 0) adds just that (its other parts would add
// exact zeros).
struct flm_mode_ms {
  int m[KMAX];
};
static constexpr flm_mode_ms flm_mode_m_table() {
  flm_mode_ms t{};
  for (int k = 0; k < KMAX; k++) t.m[k] = mode_m(k);
  return t;
}
static constexpr flm_mode_ms flm_mode_m = flm_mode_m_table();

template <bool HM>
static const double (*flm_coefs_at(flm_cache &cache, double x))[FLM_NCOEF] {
  const double L = std::log(x);
  double E[8];
  for (int m = 1; m < 8; m++) E[m] = EulerGamma_Log2 + flm_logm[m] + 0.5 * L;
  const double L2 = L * L;
  const double *cf = &cache.c[0][0];
  double *bf = &cache.b[0][0];
#pragma GCC unroll 96
  for (int i = 0; i < flm_nterms; i++) {
    const flm_term &t = flm_terms[i];
    if (t.hm && !HM) continue;
    const int at = t.k * FLM_NCOEF + t.j;
    const double Em = E[flm_mode_m.m[t.k]];
    if (t.cL == 0. && t.cL2 == 0.)
      bf[at] = cf[at] + t.cE * Em;
    else
      bf[at] = cf[at] + (t.cE * Em + t.cL * L + t.cL2 * L2);
  }
  return cache.b;
}

// Highest power of x with a non-zero coefficient in each multipole of a
// variant (b1, b2 always; b3..b6 where the term table has a row), at most
// nmax. The coefficients above it are exact zeros, so Horner's rule may
// start there with the same result for every finite x.
struct flm_degrees {
  int d[KMAX];
};
static constexpr flm_degrees flm_degree_table(bool hm, int nmax) {
  flm_degrees t{};
  for (int k = 0; k < KMAX; k++) t.d[k] = 2;
  for (const flm_term &r : flm_terms)
    if ((hm || !r.hm) && r.j <= nmax && r.j > t.d[r.k]) t.d[r.k] = r.j;
  return t;
}
static constexpr flm_degrees flm_deg_v1 = flm_degree_table(false, 5);
static constexpr flm_degrees flm_deg_HM = flm_degree_table(true, 6);
static_assert(flm_deg_HM.d[1] == 5 && flm_deg_HM.d[0] == 6 && flm_deg_HM.d[20] == 3 &&
              flm_deg_HM.d[21] == 2 && flm_deg_HM.d[34] == 2 && flm_deg_v1.d[3] == 4);

// T(x) = sum_{j <= n} c_j x^j (Horner).
static inline double flm_taylor(const double *c, int n, double x) {
  double s = c[n];
#pragma GCC unroll 8
  for (int j = n - 1; j >= 0; j--) s = s * x + c[j];
  return s;
}

// Pade approximant P[n/2] of the series c_0 + c_1 x + ... + c_{n+2} x^{n+2}
// (c_0 = 1): denominator 1 + d1 x + d2 x^2 fixed by the orders x^{n+1},
// x^{n+2} (Cramer's rule on c_{n+1} + d1 c_n + d2 c_{n-1} = 0,
// c_{n+2} + d1 c_{n+1} + d2 c_n = 0), numerator coefficients
// c_j + d1 c_{j-1} + d2 c_{j-2}, j = 0..n.
static inline double flm_pade_n2(const double *c, int n, double x) {
  const double det = c[n] * c[n] - c[n - 1] * c[n + 1];
  const double d1 = (c[n - 1] * c[n + 2] - c[n] * c[n + 1]) / det;
  const double d2 = (c[n + 1] * c[n + 1] - c[n] * c[n + 2]) / det;
  double num = 0.;
#pragma GCC unroll 8
  for (int j = n; j >= 0; j--) {
    double a = c[j];
    if (j >= 1) a += d1 * c[j - 1];
    if (j >= 2) a += d2 * c[j - 2];
    num = num * x + a;
  }
  return num / (1. + x * (d1 + x * d2));
}

// f = rho^l, integer power.
static inline double flm_ipow(double rho, int l) {
  double f = rho;
  switch (l) {  // l - 1 products in turn, as a loop would do them
    case 8: f *= rho; [[fallthrough]];
    case 7: f *= rho; [[fallthrough]];
    case 6: f *= rho; [[fallthrough]];
    case 5: f *= rho; [[fallthrough]];
    case 4: f *= rho; [[fallthrough]];
    case 3: f *= rho; [[fallthrough]];
    case 2: f *= rho; [[fallthrough]];
    default: break;
  }
  return f;
}

// f_lm = rho_lm^l of all 35 multipoles, l by l (so that l is a constant of
// each inner loop).
static inline void flm_pow_all(const double *rho, double *f) {
  int k = 0;
#pragma GCC unroll 7
  for (int l = 2; l <= 8; l++)
#pragma GCC unroll 8
    for (int m = 1; m <= l; m++, k++) f[k] = flm_ipow(rho[k], l);
}

// Orbital residual amplitudes rho_lm = T_lm(x) (polynomial through x^5) and
// f_lm = rho_lm^l for all 35 multipoles (Damour, Iyer & Nagar 2009,
// Appendix C, with their 4PN/5PN test-mass completions).
// Inputs: x = v_phi^2 > 0, nu in (0, 1/4]. Outputs: rholm[35], flm[35]
// (caller-owned). The nu-only coefficients are cached per run through
// EOBPars->firstcall[FIRSTCALL_EOBWAVFLMV1] (cleared here). No failure.
void eob_wav_flm_v1(double x, double nu, double *rholm, double *flm) {
  flm_refresh(flm_cache_v1, FIRSTCALL_EOBWAVFLMV1, 0, nu);
  if (flm_last_get(flm_cache_v1, x, rholm, flm)) return;
  const double(*b)[FLM_NCOEF] = flm_coefs_at<false>(flm_cache_v1, x);
#pragma GCC unroll 35
  for (int k = 0; k < KMAX; k++) rholm[k] = flm_taylor(b[k], flm_deg_v1.d[k], x);
  flm_pow_all(rholm, flm);
  flm_last_put(flm_cache_v1, x, rholm, flm);
}

// Multipoles Pade-resummed in the higher-multipole family: P[4/2] of the
// polynomial through x^6.
static constexpr bool flm_pade42[KMAX] = {
    false, false, false, true,  true,  true,  false, true,  false, false,  //  0
    true,  true,  true,  false, false, true,  true,  true,  true,  true,   // 10
};  // l = 7, 8: false

// Orbital residual amplitudes of the higher-multipole family (Nagar et al.
// 2020, arXiv:2001.09082; Messina et al. 2018): the Taylor polynomials through
// x^6, Pade-resummed where that improves their strong-field behaviour:
// (2,1) P[5/1]; (3,1) P[3/2] of its x^5 polynomial; (3,2), (3,3), (4,1),
// (4,3), (5,2), (5,3), (5,4), (6,2)..(6,6) P[4/2]; the others (among them
// (2,2)) plain T_lm. f_lm = rho_lm^l. Inputs, outputs and cache as
// eob_wav_flm_v1, with the flag FIRSTCALL_EOBWAVFLMHM. No failure; a
// vanishing Pade denominator (not met in the physical range) gives inf/NaN.
void eob_wav_flm_HM(double x, double nu, double *rholm, double *flm) {
  flm_refresh(flm_cache_HM, FIRSTCALL_EOBWAVFLMHM, 1, nu);
  if (flm_last_get(flm_cache_HM, x, rholm, flm)) return;
  const double(*b)[FLM_NCOEF] = flm_coefs_at<true>(flm_cache_HM, x);
#pragma GCC unroll 35
  for (int k = 0; k < KMAX; k++) {
    const double *c = b[k];
    double rho;
    if (k == 0) {
      // (2,1): P[5/1], denominator 1 - (b6/b5) x, written over b5.
      const double b1 = c[1], b2 = c[2], b3 = c[3], b4 = c[4], b5 = c[5], b6 = c[6];
      const double num =
          b5 + x * ((b5 * b1 - b6) +
                    x * ((b5 * b2 - b1 * b6) +
                         x * ((b5 * b3 - b2 * b6) + x * ((b5 * b4 - b3 * b6) + x * (b5 * b5 - b4 * b6)))));
      rho = num / (b5 - b6 * x);
    } else if (k == 2) {
      rho = flm_pade_n2(c, 3, x);  // (3,1): P[3/2]
    } else if (flm_pade42[k]) {
      rho = flm_pade_n2(c, 4, x);
    } else {
      rho = flm_taylor(c, flm_deg_HM.d[k], x);
    }
    rholm[k] = rho;
  }
  flm_pow_all(rholm, flm);
  flm_last_put(flm_cache_HM, x, rholm, flm);
}

// ---------------------------------------------------------------------------
// Spin-dependent amplitudes
// ---------------------------------------------------------------------------
//
// Spin-orbit and spin-spin terms of f_lm for spins aligned with the orbital
// angular momentum (Damour & Nagar 2014, PRD 90 044018, arXiv:1406.6913;
// Nagar et al. 2016, PRD 93 044046; Messina et al. 2018; Nagar et al. 2020).
// The odd-m multipoles are written with the mass asymmetry X12 = X1 - X2
// explicit, f = X12 rho^l + (spin terms), so that the spin terms survive for
// equal masses; the circular assembly then drops s from their Newtonian
// factors. Notation: v = sqrt(x), ahat = a1 + a2, a12 = a1 - a2; with the
// spin-induced quadrupoles C_Q1, C_Q2 of neutron stars when tides are on.
//
// Every coefficient below depends on the binary only (nu, X1, X2, a1, a2,
// C_Q1, C_Q2, usetidal), constant along a run: each variant keeps them for
// the inputs of its last call in this run and recomputes them when any
// input changes or a new run starts.

struct flm_spin_key {
  double nu, X1, X2, a1, a2, C_Q1, C_Q2;
  int usetidal;
};

static inline bool flm_key_same(const flm_spin_key &a, const flm_spin_key &b) {
  return a.nu == b.nu && a.X1 == b.X1 && a.X2 == b.X2 && a.a1 == b.a1 && a.a2 == b.a2 &&
         a.C_Q1 == b.C_Q1 && a.C_Q2 == b.C_Q2 && a.usetidal == b.usetidal;
}

// Coefficients of the SSLO/SSNLO forms and of S22 (shared with the HM
// variant). The suffix _n is the power of v.
struct flm_ss_coefs {
  double X12;
  double c21_1, c21_3, c21_4;                // (2,1): added to X12 rho^2
  double c22_3, c22_4, c22_5, c22_6, c22_7;  // (2,2): added to rho22
  double c31_3, c31_4;                       // (3,1): added to X12 rho^3
  double c32_1;                              // (3,2): added to rho32
  double c33_3, c33_4;                       // (3,3): added to X12 rho^3
  double c4odd_1;                            // (4,1), (4,3): added to X12 rho^4
  double c42_3, c44_3;                       // (4,2), (4,4): added to rho
};

// Leading-order (nlo = 0) or next-to-leading-order (nlo = 1) spin-spin
// coefficients; c22_7 (HM only) is left 0.
static void flm_ss_fill(const flm_spin_key &p, int nlo, flm_ss_coefs &c) {
  const double nu = p.nu, X12 = p.X1 - p.X2, a1 = p.a1, a2 = p.a2;
  const double ahat = a1 + a2, a12 = a1 - a2;
  const double a1s = a1 * a1, a2s = a2 * a2, a1a2 = a1 * a2, ahat2 = ahat * ahat;
  c = flm_ss_coefs{};
  c.X12 = X12;
  c.c21_1 = -1.5 * a12;
  c.c21_3 = (79. / 84. * nu + 110. / 21.) * a12 - 13. / 84. * X12 * ahat;
  c.c22_3 = -0.5 * ahat - X12 * a12 / 6.;
  c.c22_4 = p.usetidal ? 0.5 * (p.C_Q1 * a1s + 2. * a1a2 + p.C_Q2 * a2s) : 0.5 * ahat2;
  c.c22_5 = (-52. / 63. - 19. / 504. * nu) * ahat - (209. / 504. * nu + 50. / 63.) * X12 * a12;
  c.c31_3 = (13. / 2. * nu - 9. / 4.) * a12 + 0.25 * X12 * ahat;
  c.c32_1 = (ahat - X12 * a12) / (3. * (1. - 3. * nu));
  c.c33_3 = (5. / 2. * nu - 0.25) * a12 - 7. / 4. * X12 * ahat;
  c.c4odd_1 = (a12 * (5. - 10. * nu) - 5. * X12 * ahat) / (8. * nu - 4.);
  c.c42_3 = -ahat / 30. - (19. - 39. * nu) / (30. - 90. * nu) * X12 * a12;
  c.c44_3 = -19. / 30. * ahat - (1. - 21. * nu) / (30. - 90. * nu) * X12 * a12;
  if (!nlo) return;

  // Next-to-leading-order spin-spin terms. With C_Q1 = C_Q2 = 1 (black
  // holes) the tidal forms reduce to the others.
  const double Q = p.C_Q1 * a1s + p.C_Q2 * a2s;
  const double Qm = p.C_Q1 * a1s - p.C_Q2 * a2s;
  if (p.usetidal) {
    const double C = 3. * X12 * (a1a2 + 0.5 * Q);
    c.c21_4 = (12. * Q - 9. * a1s + 10. * a1a2 - 9. * a2s) * X12 / 8. - 19. / 8. * (a1s - a2s) - Qm;
    c.c22_6 = (383. / 252. * nu - 85. / 63.) * a1a2 - (2. / 3. + 5. / 18. * nu) * (a1s + a2s) +
              (27. / 56. * nu + 1. / 7.) * Q + 2. / 9. * X12 * (a1s - a2s) + 55. / 84. * X12 * Qm;
    c.c31_4 = -4. * Qm + C;
    c.c33_4 = C;
  } else {
    const double B = 1.5 * ahat2 * X12;
    c.c21_4 = ((3. * a1s + 10. * a1a2 + 3. * a2s) * X12 - 27. * (a1s - a2s)) / 8.;
    c.c22_6 = (442. * X12 * ahat * a12 + (243. * nu - 302.) * ahat2 + 2. * (19. - 70. * nu) * a12 * a12) /
              504.;
    c.c31_4 = -4. * (a1s - a2s) + B;
    c.c33_4 = B;
  }
}

// Shared body of SSLO and SSNLO: overwrite the spin-dependent f_lm.
static void flm_ss_apply(const flm_ss_coefs &c, double x, const double *rholm, double *flm) {
  const double v = std::sqrt(x), v2 = x, v3 = v2 * v, v4 = v2 * v2, v5 = v4 * v, v6 = v4 * v2;
  const double X12 = c.X12;
  const double r21 = rholm[0], r31 = rholm[2], r33 = rholm[4];
  flm[0] = r21 * r21 * X12 + c.c21_1 * v + c.c21_3 * v3 + c.c21_4 * v4;
  const double s22 = rholm[1] + c.c22_3 * v3 + c.c22_4 * v4 + c.c22_5 * v5 + c.c22_6 * v6;
  flm[1] = s22 * s22;
  flm[2] = r31 * r31 * r31 * X12 + c.c31_3 * v3 + c.c31_4 * v4;
  flm[3] = flm_ipow(rholm[3] + c.c32_1 * v, 3);
  flm[4] = r33 * r33 * r33 * X12 + c.c33_3 * v3 + c.c33_4 * v4;
  flm[5] = flm_ipow(rholm[5], 4) * X12 + c.c4odd_1 * v;
  flm[6] = flm_ipow(rholm[6] + c.c42_3 * v3, 4);
  flm[7] = flm_ipow(rholm[7], 4) * X12 + c.c4odd_1 * v;
  flm[8] = flm_ipow(rholm[8] + c.c44_3 * v3, 4);
}

static thread_local flm_spin_key flm_sslo_key = {NAN, NAN, NAN, NAN, NAN, NAN, NAN, -1};
static thread_local flm_ss_coefs flm_sslo_c;
static thread_local RunCacheStamp flm_sslo_stamp;
static thread_local flm_spin_key flm_ssnlo_key = {NAN, NAN, NAN, NAN, NAN, NAN, NAN, -1};
static thread_local flm_ss_coefs flm_ssnlo_c;
static thread_local RunCacheStamp flm_ssnlo_stamp;

// Spinning f_lm with leading-order spin-orbit and spin-spin terms (Damour &
// Nagar 2014, arXiv:1406.6913; Nagar et al. 2016): calls eob_wav_flm (the
// orbital variant in force) and then overwrites f_lm of (2,1), (2,2), (3,1),
// (3,2), (3,3), (4,1), (4,2), (4,3), (4,4); rholm stays the orbital one.
// Inputs: x = v_phi^2 > 0, nu, mass fractions X1 >= X2, chi1, chi2 (unused),
// a1 = X1 chi1, a2 = X2 chi2, spin-induced quadrupoles C_Q1, C_Q2 (used when
// usetidal != 0). Outputs: rholm[35], flm[35]. No failure.
void eob_wav_flm_s_SSLO(double x, double nu, double X1, double X2, double chi1, double chi2,
                        double a1, double a2, double C_Q1, double C_Q2, int usetidal,
                        double *rholm, double *flm) {
  eob_wav_flm(x, nu, rholm, flm);
  const flm_spin_key key = {nu, X1, X2, a1, a2, C_Q1, C_Q2, usetidal};
  if (!flm_sslo_stamp.current() || !flm_key_same(key, flm_sslo_key)) {
    flm_ss_fill(key, 0, flm_sslo_c);
    flm_sslo_key = key;
    flm_sslo_stamp.renew();
  }
  flm_ss_apply(flm_sslo_c, x, rholm, flm);
}

// As eob_wav_flm_s_SSLO, plus the next-to-leading-order spin-spin terms of
// (2,1) and (3,1), (3,3) (order v^4) and (2,2) (v^6 inside rho22) (Nagar et al.
// 2018, PRD 98 104052, arXiv:1806.01772). Same inputs and outputs.
void eob_wav_flm_s_SSNLO(double x, double nu, double X1, double X2, double chi1, double chi2,
                         double a1, double a2, double C_Q1, double C_Q2, int usetidal,
                         double *rholm, double *flm) {
  eob_wav_flm(x, nu, rholm, flm);
  const flm_spin_key key = {nu, X1, X2, a1, a2, C_Q1, C_Q2, usetidal};
  if (!flm_ssnlo_stamp.current() || !flm_key_same(key, flm_ssnlo_key)) {
    flm_ss_fill(key, 1, flm_ssnlo_c);
    flm_ssnlo_key = key;
    flm_ssnlo_stamp.renew();
  }
  flm_ss_apply(flm_ssnlo_c, x, rholm, flm);
}

// Coefficients of the higher-multipole spin forms (powers of v in the
// suffix; d*_ denominators, 1 + ... implied).
struct flm_hm_coefs {
  flm_ss_coefs ss;                    // S22 through v^7 (c22_3..c22_7), X12
  double a12;                         // for (2,1)
  double d1_3, d1_4, d1_5;            // (2,1): D1
  double d2_2, d2_3, d2_4;            // (2,1): D2
  double w31_3, w31_4, w31_5;         // (3,1): W
  double d31_3, d31_4, d31_5;         // (3,1): denominator
  double e32_1, e32_3, e32_5;         // (3,2): added to rho32
  double d33_3, d33_4, d33_5;         // (3,3): denominator
  double w33_3, w33_5;                // (3,3): added term
  double j4_1;                        // (4,1), (4,3): J = X12 + j4_1 v
  double g42_3, g42_5, g42_7, g42_9, g42_9L;  // (4,2)
  double h44_3, h44_5, h44_7;         // (4,4)
  double d55_3, d55_4, w55_3;         // (5,5)
};

static void flm_hm_fill(const flm_spin_key &p, flm_hm_coefs &c) {
  const double nu = p.nu, nu2 = nu * nu, X12 = p.X1 - p.X2, a1 = p.a1, a2 = p.a2;
  const double ahat = a1 + a2, a12 = a1 - a2, ahat2 = ahat * ahat;
  c = flm_hm_coefs{};
  flm_ss_fill(p, 1, c.ss);
  c.ss.c22_7 = (7. / 12. * ahat - 0.25 * X12 * a12) * ahat2;
  c.a12 = a12;

  c.d1_3 = 13. / 84. * ahat;
  c.d1_4 = -(3. * a2 + a1) * (3. * a1 + a2) / 8.;
  c.d1_5 = (14705. / 7056. - 12743. / 7056. * nu) * ahat;
  c.d2_2 = 349. / 252. + 74. / 63. * nu;
  c.d2_3 = -9. / 4. * ahat;
  c.d2_4 = 65969. / 31752. + 89477. / 31752. * nu + 46967. / 31752. * nu2 - 0.5 * ahat2;

  c.w31_3 = 0.25 * a12 * (26. * nu - 9.);
  c.w31_4 = 0.25 * a12 * (-16. * ahat);
  c.w31_5 = 0.25 * a12 * (66. * nu2 - 95. * nu + 9.) / 9.;
  c.d31_3 = -0.25 * ahat;
  c.d31_4 = -1.5 * ahat2;
  c.d31_5 = (13. - 449. * nu) / 36. * ahat;

  const double m3 = 1. - 3. * nu;
  c.e32_1 = (ahat - X12 * a12) / (3. * m3);
  c.e32_3 = ((1793. / 1620. - 2.635802469135802 * nu - 1.8734567901234567 * nu2) * X12 * a12 -
             (0.884567901234568 - 3.41358024691358 * nu + 797. / 324. * nu2) * ahat) /
            (m3 * m3);
  c.e32_5 = -2571199. / 1924560. * ahat - 1844993. / 1924560. * X12 * a12;

  c.d33_3 = 7. / 4. * ahat;
  c.d33_4 = -1.5 * ahat2;
  c.d33_5 = (211. - 127. * nu) / 60. * ahat;
  c.w33_3 = 0.25 * a12 * (10. * nu - 1.);
  c.w33_5 = 0.25 * a12 * (671. * nu - 169. + 182. * nu2) / 15.;

  c.j4_1 = -5. / (4. * (2. * nu - 1.)) * X12 * ahat - 5. / 4. * a12;

  c.g42_3 = -ahat / 30. - (19. - 39. * nu) / (30. - 90. * nu) * X12 * a12;
  c.g42_5 = -219. / 550. * ahat + 92. / 275. * X12 * a12;
  c.g42_7 = -1.245162901492447 * ahat + 0.6414503261889626 * X12 * a12;
  c.g42_9 = -1.3519220653268411 * X12 * a12 - 2.610507662240481 * ahat;
  c.g42_9L = 10697. / 103950. * X12 * a12 - 17581. / 103950. * ahat;

  c.h44_3 = -19. / 30. * ahat - (1. - 21. * nu) / (30. - 90. * nu) * X12 * a12;
  c.h44_5 = -199. / 550. * ahat - 491. / 550. * X12 * a12;
  c.h44_7 = 0.012143034995307722 * X12 * a12 + 1.9942241584173401 * ahat;

  c.d55_3 = 10. / 3. * ahat;
  c.d55_4 = -2.5 * ahat2;
  c.w55_3 = 10. * nu * (1. - 3. * nu) / (3. - 6. * nu) * a12;
}

static thread_local flm_spin_key flm_hm_key = {NAN, NAN, NAN, NAN, NAN, NAN, NAN, -1};
static thread_local flm_hm_coefs flm_hm_c;
static thread_local RunCacheStamp flm_hm_stamp;

// Spinning f_lm of the higher-multipole family (Nagar et al. 2020,
// arXiv:2001.09082; Messina et al. 2018): the odd-m (2,1), (3,1), (3,3),
// (4,1), (4,3), (5,5) as rho^l times X12 over a resummed spin factor plus
// spin-orbit terms; (2,2), (3,2), (4,2), (4,4) with the spin terms added to
// rho. Calls eob_wav_flm (eob_wav_flm_HM in this family) first; the other
// multipoles, among them (5,1) and (5,3) (no X12 here: their Newtonian factor
// keeps it), keep the orbital f_lm. Inputs and outputs as
// eob_wav_flm_s_SSLO. No failure.
void eob_wav_flm_s_HM(double x, double nu, double X1, double X2, double chi1, double chi2,
                      double a1, double a2, double C_Q1, double C_Q2, int usetidal,
                      double *rholm, double *flm) {
  eob_wav_flm(x, nu, rholm, flm);
  const flm_spin_key key = {nu, X1, X2, a1, a2, C_Q1, C_Q2, usetidal};
  if (!flm_hm_stamp.current() || !flm_key_same(key, flm_hm_key)) {
    flm_hm_fill(key, flm_hm_c);
    flm_hm_key = key;
    flm_hm_stamp.renew();
  }
  const flm_hm_coefs &c = flm_hm_c;
  const flm_ss_coefs &s = c.ss;
  const double X12 = s.X12;
  const double v = std::sqrt(x), v2 = x, v3 = v2 * v, v4 = v2 * v2, v5 = v4 * v, v6 = v3 * v3,
               v7 = v6 * v, v9 = v7 * v2;
  const double L = std::log(x);

  // (2,1)
  const double D1 = 1. + c.d1_3 * v3 + c.d1_4 * v4 + c.d1_5 * v5;
  const double D2 = 1. + c.d2_2 * v2 + c.d2_3 * v3 + c.d2_4 * v4;
  flm[0] = rholm[0] * rholm[0] * (X12 / D1 - 1.5 * v * c.a12 / D2);
  // (2,2)
  const double r22 = rholm[1] + s.c22_3 * v3 + s.c22_4 * v4 + s.c22_5 * v5 + s.c22_6 * v6 +
                     s.c22_7 * v7;
  flm[1] = r22 * r22;
  // (3,1)
  const double W31 = c.w31_3 * v3 + c.w31_4 * v4 + c.w31_5 * v5;
  const double D31 = 1. + c.d31_3 * v3 + c.d31_4 * v4 + c.d31_5 * v5;
  flm[2] = flm_ipow(rholm[2], 3) * (W31 + X12 / D31);
  // (3,2)
  flm[3] = flm_ipow(rholm[3] + c.e32_1 * v + c.e32_3 * v3 + c.e32_5 * v5, 3);
  // (3,3)
  const double D33 = 1. + c.d33_3 * v3 + c.d33_4 * v4 + c.d33_5 * v5;
  flm[4] = flm_ipow(rholm[4], 3) * (X12 / D33 + c.w33_3 * v3 + c.w33_5 * v5);
  // (4,1), (4,3)
  const double J = X12 + c.j4_1 * v;
  flm[5] = flm_ipow(rholm[5], 4) * J;
  flm[7] = flm_ipow(rholm[7], 4) * J;
  // (4,2)
  flm[6] = flm_ipow(rholm[6] + c.g42_3 * v3 + c.g42_5 * v5 + c.g42_7 * v7 +
                        (c.g42_9 + c.g42_9L * L) * v9,
                    4);
  // (4,4)
  flm[8] = flm_ipow(rholm[8] + c.h44_3 * v3 + c.h44_5 * v5 + c.h44_7 * v7, 4);
  // (5,5)
  flm[13] = flm_ipow(rholm[13], 5) * (X12 / (1. + c.d55_3 * v3 + c.d55_4 * v4) + c.w55_3 * v3);
}
