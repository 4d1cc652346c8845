"""orvalis.bilby with the real bilby: the calling convention, the aligned-spin
limits, the merger at t = 0 in both domains, pickling, and a zero-noise
injection into H1 and L1 whose chirp mass the likelihood and a sampler
recover. bilby.gw runs without LALSuite except Interferometer.inject_signal
(its duration check calls lalsimulation), so the injection goes through
inject_signal_from_waveform_polarizations."""

import pickle
import warnings

import numpy as np
import pytest

bilby = pytest.importorskip("bilby")
pytest.importorskip("bilby.gw")

import orvalis  # noqa: E402
import orvalis.bilby as ob  # noqa: E402
from orvalis._psd import aligo_design_psd  # noqa: E402

bilby.core.utils.logger.setLevel("WARNING")

DURATION, FS = 4.0, 1024.0
ARGS = dict(minimum_frequency=20.0, reference_frequency=20.0)
BBH = dict(mass_1=36.0, mass_2=29.0, luminosity_distance=1500.0, a_1=0.3, tilt_1=0.0, phi_12=0.7,
           a_2=0.2, tilt_2=np.pi, phi_jl=1.1, theta_jn=0.4, phase=1.3)
BNS = dict(BBH, mass_1=1.5, mass_2=1.3, luminosity_distance=100.0, a_1=0.02, a_2=0.01,
           lambda_1=400.0, lambda_2=600.0)
FREQS = np.arange(0.0, FS / 2 + 1e-9, 1 / DURATION)


def _match(a, b):
    return abs(np.vdot(a, b)) / np.sqrt(np.vdot(a, a).real * np.vdot(b, b).real)


@pytest.mark.parametrize("model,params,f_min,f_max", [
    (ob.binary_black_hole, BBH, 20.0, 512.0),
    (ob.binary_black_hole, BBH, 30.0, 200.0),
    (ob.binary_neutron_star, BNS, 200.0, 400.0),
])
def test_frequency_domain_contract(model, params, f_min, f_max):
    h = model(FREQS, **params, minimum_frequency=f_min, maximum_frequency=f_max,
              reference_frequency=f_min)
    band = (FREQS >= f_min) & (FREQS <= f_max)
    for pol in ("plus", "cross"):
        assert h[pol].shape == FREQS.shape and np.iscomplexobj(h[pol])
        assert not np.any(h[pol][~band]) and np.all(np.abs(h[pol][band]) > 0)
    # the same numbers as the package on the in-band frequencies: a = |a|
    # with tilt pi is spin -|a| along L; theta_jn is the inclination
    kw = dict(mass1=params["mass_1"], mass2=params["mass_2"], spin1z=params["a_1"],
              spin2z=-params["a_2"], distance=params["luminosity_distance"],
              inclination=params["theta_jn"], coa_phase=params["phase"], f_lower=f_min, f_ref=f_min,
              lambda1=params.get("lambda_1", 0.0), lambda2=params.get("lambda_2", 0.0))
    ref = orvalis.generate_fd(frequencies=FREQS[band], f_final=f_max * (1 + 1e-9), **kw)
    assert np.allclose(h["plus"][band], ref.hp, rtol=1e-12, atol=0)


def test_time_domain_merger_first_and_consistent_with_frequency_domain():
    t = np.arange(int(DURATION * FS)) / FS
    h = ob.binary_black_hole_td(t, **BBH, **ARGS)
    assert h["plus"].shape == t.shape and h["cross"].shape == t.shape
    amp = np.hypot(h["plus"], h["cross"])
    # (2,2) only: |h+ - i hx| follows |h_22|, which peaks at the merger, the
    # first sample (the ringdown follows, the inspiral wraps round to the end)
    assert np.argmax(amp) in (0, 1, len(t) - 1)
    assert amp[len(t) // 2] < 1e-3 * amp.max()  # the middle of the array is empty
    # The transform of the time-domain model is the frequency-domain model
    # over the inspiral, phase included: both put the merger at t = 0 with
    # the same sign of the time axis.
    fd = ob.binary_black_hole(FREQS, **BBH, **ARGS)
    band = (FREQS >= 30.0) & (FREQS <= 100.0)
    for pol in ("plus", "cross"):
        td = np.fft.rfft(h[pol]) / FS
        z = np.vdot(fd[pol][band], td[band]) / np.vdot(fd[pol][band], fd[pol][band])
        assert _match(fd[pol][band], td[band]) > 0.999
        assert abs(np.angle(z)) < 0.02 and abs(abs(z) - 1) < 0.01


def test_aligned_spins_only_and_argument_errors():
    for tilt in (0.3, np.pi / 2, -0.1):
        with pytest.raises(orvalis.OrvalisParameterError, match="aligned with the orbital angular"):
            ob.binary_black_hole(FREQS, **dict(BBH, tilt_1=tilt), **ARGS)
        # an aligned-spin model cannot represent it whatever the error policy
        with pytest.raises(orvalis.OrvalisParameterError, match="tilt_2"):
            ob.binary_black_hole_td(np.arange(4096) / FS, **dict(BBH, tilt_2=tilt), **ARGS, catch_waveform_errors=True)
    # a zero spin makes its tilt meaningless
    assert ob.binary_black_hole(FREQS, **dict(BBH, a_1=0.0, tilt_1=1.0), **ARGS) is not None
    with pytest.raises(orvalis.UnknownParameterError, match="waveform_aproximant"):
        ob.binary_black_hole(FREQS, **BBH, **ARGS, waveform_aproximant="X")
    with pytest.raises(orvalis.UnknownParameterError, match="delta_f"):
        ob.binary_black_hole(FREQS, **BBH, **ARGS, delta_f=0.25)
    # model options pass through to the package
    alt = ob.binary_black_hole(FREQS, **BBH, **ARGS, amplitude_resummation="SSNLO")
    assert not np.allclose(alt["plus"], ob.binary_black_hole(FREQS, **BBH, **ARGS)["plus"], rtol=1e-3, atol=0)


def test_catch_waveform_errors_returns_none():
    # 1000 M_sun merge below 20 Hz: the run cannot start at minimum_frequency
    heavy = dict(BBH, mass_1=500.0, mass_2=500.0)
    with pytest.raises(orvalis.OrvalisParameterError):
        ob.binary_black_hole(FREQS, **heavy, **ARGS)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", orvalis.OrvalisWarning)
        assert ob.binary_black_hole(FREQS, **heavy, **ARGS, catch_waveform_errors=True) is None
        assert ob.binary_black_hole_td(np.arange(4096) / FS, **heavy, **ARGS, catch_waveform_errors=True) is None


@pytest.mark.parametrize("kind,model", [("frequency", ob.binary_black_hole),
                                        ("time", ob.binary_black_hole_td),
                                        ("frequency", ob.binary_neutron_star)])
def test_waveform_generator_pickles_and_reads_the_signature(kind, model):
    wfg = bilby.gw.WaveformGenerator(duration=DURATION, sampling_frequency=FS,
                                     waveform_arguments=dict(ARGS, minimum_frequency=40.0,
                                                             reference_frequency=40.0),
                                     **{f"{kind}_domain_source_model": model})
    params = BNS if model is ob.binary_neutron_star else BBH
    assert set(wfg.source_parameter_keys) == set(params)
    back = pickle.loads(pickle.dumps(wfg))
    a = getattr(wfg, f"{kind}_domain_strain")(dict(params))
    b = getattr(back, f"{kind}_domain_strain")(dict(params))
    assert np.array_equal(a["plus"], b["plus"]) and np.any(a["plus"])


@pytest.fixture(scope="module")
def injection():
    """A binary black hole at network SNR about 20 in zero noise in H1 and
    L1 at the analytic design sensitivity."""
    truth = dict(chirp_mass=28.0, mass_ratio=0.8, luminosity_distance=1200.0, a_1=0.3, tilt_1=0.0,
                 phi_12=0.0, a_2=0.2, tilt_2=np.pi, phi_jl=0.0, theta_jn=0.4, phase=1.3,
                 geocent_time=1.2e9, ra=1.0, dec=0.3, psi=0.5)
    wfg = bilby.gw.WaveformGenerator(
        duration=DURATION, sampling_frequency=FS, frequency_domain_source_model=ob.binary_black_hole,
        parameter_conversion=bilby.gw.conversion.convert_to_lal_binary_black_hole_parameters,
        waveform_arguments=ARGS)
    ifos = bilby.gw.detector.InterferometerList(["H1", "L1"])
    f = np.linspace(10.0, FS / 2, 2000)
    for ifo in ifos:
        ifo.power_spectral_density = bilby.gw.detector.PowerSpectralDensity(
            frequency_array=f, psd_array=aligo_design_psd(f))
        ifo.minimum_frequency = ARGS["minimum_frequency"]
    ifos.set_strain_data_from_zero_noise(sampling_frequency=FS, duration=DURATION,
                                         start_time=truth["geocent_time"] - DURATION + 1)
    pol = wfg.frequency_domain_strain(truth)
    for ifo in ifos:
        ifo.inject_signal_from_waveform_polarizations(parameters=truth, injection_polarizations=pol)
    snr = np.sqrt(sum(ifo.meta_data["optimal_SNR"] ** 2 for ifo in ifos))
    assert 10 < snr < 40
    return truth, ifos, wfg


def test_likelihood_over_chirp_mass_peaks_at_the_injection(injection):
    truth, ifos, wfg = injection
    like = bilby.gw.likelihood.GravitationalWaveTransient(ifos, wfg)
    grid = truth["chirp_mass"] + np.linspace(-0.2, 0.2, 21)
    logl = np.array([like.log_likelihood_ratio(dict(truth, chirp_mass=mc)) for mc in grid])
    assert np.argmax(logl) == 10
    # zero noise: at the truth the log-likelihood ratio is SNR^2 / 2
    snr2 = sum(ifo.meta_data["optimal_SNR"] ** 2 for ifo in ifos)
    assert logl[10] == pytest.approx(snr2 / 2, rel=1e-6)
    assert np.all(np.diff(logl[:11]) > 0) and np.all(np.diff(logl[10:]) < 0)


def test_sampler_recovers_the_chirp_mass(injection, tmp_path):
    truth, ifos, wfg = injection
    priors = bilby.core.prior.PriorDict({k: v for k, v in truth.items() if k != "chirp_mass"})
    priors["chirp_mass"] = bilby.core.prior.Uniform(27.4, 28.6, "chirp_mass")
    like = bilby.gw.likelihood.GravitationalWaveTransient(ifos, wfg)
    result = bilby.run_sampler(like, priors, sampler="dynesty", nlive=30, sample="unif",
                               bound="single", dlogz=1.0, outdir=str(tmp_path), label="orvalis",
                               save=False, plot=False, check_point=False, resume=False, npool=1,
                               print_method="interval-1000", seed=1234)
    mc = result.posterior["chirp_mass"]
    lo, hi = np.quantile(mc, [0.005, 0.995])
    assert lo < truth["chirp_mass"] < hi
    assert abs(np.median(mc) - truth["chirp_mass"]) < 0.05 and hi - lo < 0.2
