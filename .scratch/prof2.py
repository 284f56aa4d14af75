import sys; sys.path.insert(0,'python')
import numpy as np, quorix, timeit, _quorix_native as qn
t = np.arange(100.0); y = 0.05*t + np.sin(2*np.pi*t/12)
w = 0.5 - 0.5*np.cos(2*np.pi*np.arange(32)/32)
import cProfile, pstats
for stmt in ["quorix.std(y, 12)", "quorix.stft(y, 32, 8, window=w, boundary=None)", "quorix.vmd(y, 3, max_iter=20)"]:
    cProfile.run(f"for _ in range(3000): {stmt}", ".scratch/p.out")
    pstats.Stats(".scratch/p.out").sort_stats("tottime").print_stats(8)
