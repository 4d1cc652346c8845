"""The PyCBC plugin as PyCBC finds it: through the entry points of the
installed orvalis package (run with orvalis installed; PyCBC is not needed)."""
from importlib.metadata import entry_points

groups = ("pycbc.waveform.td", "pycbc.waveform.fd", "pycbc.waveform.length")
found = {g: {ep.name: ep for ep in entry_points(group=g)} for g in groups}
get_td = found["pycbc.waveform.td"]["Orvalis"].load()
get_fd = found["pycbc.waveform.fd"]["Orvalis"].load()
length = found["pycbc.waveform.length"]["Orvalis"].load()

params = dict(mass1=36.0, mass2=29.0, spin1z=0.3, spin2z=0.0, distance=400.0, inclination=0.4,
              coa_phase=0.0, f_lower=20.0)
hp, hc = get_td(delta_t=1.0 / 4096, **params)
hf, _ = get_fd(delta_f=0.25, **params)
print(f"Orvalis via entry points: {len(hp)} samples from t = {float(hp.epoch):.3f} s, "
      f"{len(hf)} frequencies to {len(hf) * hf.delta_f:.0f} Hz, "
      f"length estimate {length(**params):.2f} s")
