import sys; sys.path.insert(0,'python'); sys.path.insert(0,'tests')
import numpy as np, quorix
from quorix_data import co2_monthly
from statsmodels.tsa.seasonal import STL
m = co2_monthly()
def annual(s):
    v = np.asarray(s)[10:10+12*43].reshape(43, 12)  # whole years from January 1959
    return np.ptp(v, axis=1).mean()
stl = STL(m, period=12).fit().seasonal
print("stl", np.ptp(stl), annual(stl))
for mult in (2, 3, 4):
    for k in (3, 4, 5):
        r = quorix.gabor_clusters(m, k, win_len=mult*12)
        print(mult, k, round(annual(r.seasonal)/annual(stl), 3), round(np.ptp(r.seasonal)/np.ptp(stl),3), round(np.std(r.resid),3))
