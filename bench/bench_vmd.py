"""Variational mode decomposition against the same iteration written in NumPy."""

from __future__ import annotations

import time

import numpy as np

import _quorix_native as qn

EPS = 2.0**-52


def numpy_vmd(y, alpha, tau, K, DC, init, tol, max_iter=500):
    """The iteration as a NumPy user writes it: one vectorised update per mode,
    centroids by np.dot and the change by np.sum (pairwise sums, so the last bits
    differ from the kernel's ordered sums). init 1 or 0 only.

    Returns (modes, omega, iterations)."""
    f = np.asarray(y, dtype=float)
    f = f[: f.size - f.size % 2]
    n = f.size
    h = n // 2
    mirrored = np.concatenate((f[:h][::-1], f, f[h:][::-1]))
    T = mirrored.size
    freqs = np.arange(T) / T - 0.5
    f_hat_plus = np.fft.fftshift(np.fft.fft(mirrored))
    f_hat_plus[: T // 2] = 0
    K = max(1, K)
    cap = max(2, max_iter) - 1
    omega = np.arange(K) * 0.5 / K if init == 1 else np.zeros(K)
    if DC:
        omega[0] = 0.0
    u_prev = np.zeros((K, T), dtype=complex)
    dual = np.zeros(T, dtype=complex)
    acc = np.zeros(T, dtype=complex)
    iterations = 0
    pos = slice(T // 2, None)
    while tol + EPS > tol:
        u_next = np.empty_like(u_prev)
        omega_next = np.empty(K)
        for k in range(K):
            acc = acc + (u_prev[K - 1] if k == 0 else u_next[k - 1]) - u_prev[k]
            u_next[k] = (f_hat_plus - acc - dual / 2) / ((freqs - omega[k]) ** 2 * alpha + 1)
            power = np.abs(u_next[k, pos]) ** 2
            den = power.sum()
            omega_next[k] = 0.0 if (k == 0 and DC) or not np.isfinite(den) or den <= 1e-24 \
                else np.dot(freqs[pos], power) / den
        dual = (u_next.sum(axis=0) - f_hat_plus) * tau + dual
        iterations += 1
        change = abs(EPS + np.sum(np.abs(u_next - u_prev) ** 2) / T)
        u_prev, omega = u_next, omega_next
        if not (change > tol and iterations < cap):
            break
    b = np.zeros_like(u_prev)
    b[:, T // 2:] = u_prev[:, T // 2:]
    b[:, 1 : T // 2 + 1] = np.conj(u_prev[:, T // 2:][:, ::-1])
    b[:, 0] = np.conj(b[:, -1])
    modes = np.fft.ifft(np.fft.ifftshift(b, axes=1), axis=1).real[:, T // 4 : T // 4 + n]
    return modes, omega, iterations


def _per_iteration(fn):
    """Wall time of one call divided by its iteration count (median of 3 calls)."""
    fn()
    samples = []
    for _ in range(3):
        start = time.perf_counter()
        iterations = fn()
        samples.append((time.perf_counter() - start) / iterations)
    samples.sort()
    return samples[1], iterations


def run(report, quick: bool) -> None:
    sizes = (1024, 4096) if quick else (4096, 16384)
    args = dict(alpha=2000.0, tau=0.0, K=4, DC=0, init=1)
    for n in sizes:
        rng = np.random.default_rng(1)
        t = np.arange(n)
        y = (np.cos(2 * np.pi * 0.01 * t) + 0.6 * np.cos(2 * np.pi * 0.08 * t)
             + 0.4 * np.cos(2 * np.pi * 0.23 * t) + rng.normal(scale=0.1, size=n))
        for tol, max_iter in ((1e-7, 500), (0.0, 500)):
            ours = qn.vmd_decompose(y, tol=tol, max_iter=max_iter, **args)
            theirs = numpy_vmd(y, tol=tol, max_iter=max_iter, **args)
            report.group(f"vmd_decompose, n = {n}, K 4, alpha 2000, tau 0, init 1, "
                         f"tol {tol:g}, max_iter {max_iter}")
            first = report.row(f"quorix vmd_decompose ({ours['meta']['iterations']} iterations)",
                               lambda: qn.vmd_decompose(y, tol=tol, max_iter=max_iter, **args),
                               repeat=3)
            report.row(f"numpy per-mode iteration ({theirs[2]} iterations)",
                       lambda: numpy_vmd(y, tol=tol, max_iter=max_iter, **args), repeat=3)
            mine, _ = _per_iteration(lambda: qn.vmd_decompose(
                y, tol=tol, max_iter=max_iter, **args)["meta"]["iterations"])
            peer, _ = _per_iteration(lambda: numpy_vmd(y, tol=tol, max_iter=max_iter, **args)[2])
            report.note(f"per iteration: quorix {mine * 1e6:.1f} us, numpy {peer * 1e6:.1f} us, "
                        f"ratio {peer / mine:.1f}x; max |modes difference| "
                        f"{np.abs(ours['modes'] - theirs[0]).max():.2e}")
            del first
