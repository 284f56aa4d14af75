import sys; sys.path.insert(0,'python')
import numpy as np, pandas as pd
import quorix, _quorix_native as qn
from statsmodels.datasets import co2, sunspots, nile
s = co2.load_pandas().data["co2"]
m = s.resample("MS").mean().interpolate()
print(len(m), m.index.freq)
print("period co2", quorix.find_period(m.to_numpy()))
sun = sunspots.load_pandas().data["SUNACTIVITY"].to_numpy()
print("period sun", quorix.find_period(sun))
print("period nile", quorix.find_period(nile.load_pandas().data["volume"].to_numpy()))
r = quorix.std(m)
print(r, r.meta)
b = quorix.baseline(m)
print(b.meta, b.trend.iloc[:8].tolist())
b2 = quorix.baseline(m, ends="extrapolate")
print(b2.trend.iloc[:3].tolist(), b2.trend.iloc[-3:].tolist())
v = quorix.vmd(m, 3)
print(v, v.meta["mode_order"], v.modes.shape)
st = quorix.stft(m.to_numpy(), 64, 16)
back = st.inverse()
print(st, np.abs(back - m.to_numpy()).max(), st.t[:3], st.extent)
g = quorix.gabor_clusters(m)
print(g.meta["adjustments"], g.meta["used_clusters"], g.meta["cluster_frequencies"], np.ptp(g.seasonal))
from statsmodels.tsa.seasonal import STL
stl = STL(m, period=12).fit()
print("stl ptp", np.ptp(stl.seasonal), "ours", np.ptp(g.seasonal.iloc[12:-12]))
