import sys; sys.path.insert(0,'python'); sys.path.insert(0,'tests')
import numpy as np, quorix
from quorix_data import co2_monthly
from statsmodels.tsa.seasonal import STL
m = co2_monthly()
stl = np.ptp(STL(m, period=12).fit().seasonal)
print("stl", stl)
for mult in (2, 3, 4, 6):
    for k in (3, 4, 5):
        for seed in (0, 1, 2):
            r = quorix.gabor_clusters(m, k, win_len=mult*12, seed=seed)
            s = r.seasonal.to_numpy()
            print(mult, k, seed, round(np.ptp(s)/stl, 3), round(np.ptp(s[12:-12])/stl, 3), [round(f,4) for f in r.meta["cluster_frequencies"]])
