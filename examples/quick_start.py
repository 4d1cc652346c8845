"""The README's quick start: a binary black hole in the time and the
frequency domain, in the conventions of the field.

    python examples/quick_start.py
"""

import numpy as np

import orvalis

h = orvalis.generate_td(mass1=36.0, mass2=29.0, spin1z=0.3, spin2z=-0.1, distance=400.0,
                        inclination=0.4, coa_phase=0.0, f_lower=20.0, sample_rate=4096.0,
                        mode_array=[(2, 2), (2, 1), (3, 3)])
i = int(np.argmax(np.abs(h.modes[(2, 2)])))
print(f"orvalis {orvalis.__version__}: {len(h.times)} samples from {h.epoch:.3f} s, "
      f"|h22| peaks at {h.times[i]:+.5f} s (merger at t = 0), "
      f"start at {h.metadata['f_start']:.2f} Hz, max h+ = {np.abs(h.hp).max():.3e}")

hf = orvalis.generate_fd(mass1=36.0, mass2=29.0, spin1z=0.3, spin2z=-0.1, distance=400.0,
                         inclination=0.4, f_lower=20.0, delta_f=1 / 8)
print(f"frequency domain: {len(hf.frequencies)} frequencies up to {hf.frequencies[-1]:.1f} Hz, "
      f"|h~+(50 Hz)| = {abs(hf.hp[int(50 / hf.delta_f)]):.3e} /Hz")
