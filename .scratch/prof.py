import sys; sys.path.insert(0,'python')
import numpy as np, quorix, timeit, _quorix_native as qn
from quorix import _validate, _pandas
t = np.arange(100.0); y = 0.05*t + np.sin(2*np.pi*t/12)
w = 0.5 - 0.5*np.cos(2*np.pi*np.arange(32)/32)
def tm(f, n=2000):
    return min(timeit.repeat(f, number=n, repeat=5))/n*1e6
print("as_series", tm(lambda: _pandas.as_series(y)))
print("check_int", tm(lambda: _validate.check_int("period", 12, low=2, high=50, high_open=False, high_name="len(y) // 2")))
print("check_float", tm(lambda: _validate.check_float("eps", 1e-12, low=0.0)))
print("check_choice", tm(lambda: _validate.check_choice("shape", "per-cycle", ("per-cycle", "average"))))
print("native std", tm(lambda: qn.std_decompose(y, 12, "STD", 128, 1e-12)))
print("std", tm(lambda: quorix.std(y, 12)))
print("check_nola", tm(lambda: quorix.check_nola(w, 8)))
from quorix._gabor import _square_sums, make_window
print("square_sums", tm(lambda: _square_sums(w, 8, 9, 100)))
print("make_window", tm(lambda: make_window(w, 32)))
print("stft", tm(lambda: quorix.stft(y, 32, 8, window=w, boundary=None)))
import cProfile, pstats
cProfile.run("for _ in range(3000): quorix.stft(y, 32, 8, window=w, boundary=None)", ".scratch/p.out")
pstats.Stats(".scratch/p.out").sort_stats("tottime").print_stats(12)
