"""Variational mode decomposition against the same iteration written in NumPy."""

from __future__ import annotations

import numpy as np

import _quorix_native as qn

EPS = 2.0**-52


def numpy_vmd(y, alpha, tau, K, DC, init, tol, max_iter=500):
    """The iteration as a NumPy user writes it: one vectorised update per mode,
    centroids and the change by np.sum (pairwise sums, so the last bits differ
    from the kernel's ordered sums). No BLAS call (np.dot), whose threads make
    timings erratic on a busy machine. init 1 or 0 only.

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
                else (freqs[pos] * power).sum() / den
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


def run(report, quick: bool) -> None:
    sizes = (1024, 4096) if quick else (4096, 16384)
    args = dict(alpha=2000.0, tau=0.0, K=4, DC=0, init=1)
    for n in sizes:
        rng = np.random.default_rng(1)
        t = np.arange(n)
        y = (np.cos(2 * np.pi * 0.01 * t) + 0.6 * np.cos(2 * np.pi * 0.08 * t)
             + 0.4 * np.cos(2 * np.pi * 0.23 * t) + rng.normal(scale=0.1, size=n))

        report.group(f"vmd_decompose set-up only (tol 2: no iteration), n = {n}, K 4")
        setup = (report.row("quorix vmd_decompose", lambda: qn.vmd_decompose(y, tol=2.0, **args)),
                 report.row("numpy transcription", lambda: numpy_vmd(y, tol=2.0, **args)))

        for tol in (1e-7, 0.0):
            ours = qn.vmd_decompose(y, tol=tol, **args)
            theirs = numpy_vmd(y, tol=tol, **args)
            counts = (ours["meta"]["iterations"], theirs[2])
            report.group(f"vmd_decompose, n = {n}, K 4, alpha 2000, tau 0, DC 0, init 1, "
                         f"tol {tol:g}, max_iter 500")
            totals = (
                report.row(f"quorix vmd_decompose ({counts[0]} iterations)",
                           lambda: qn.vmd_decompose(y, tol=tol, **args), repeat=5),
                report.row(f"numpy per-mode iteration ({counts[1]} iterations)",
                           lambda: numpy_vmd(y, tol=tol, **args), repeat=5),
            )
            per_call = [total / count for total, count in zip(totals, counts)]
            per_step = [(total - base) / count for total, base, count in zip(totals, setup, counts)]
            report.note(f"per iteration, whole call / iterations: "
                        f"quorix {per_call[0] * 1e6:.1f} us, "
                        f"numpy {per_call[1] * 1e6:.1f} us, ratio {per_call[1] / per_call[0]:.1f}x")
            if min(per_step) > 0:  # a noisy machine can make the difference meaningless
                report.note(f"per iteration, set-up subtracted: quorix {per_step[0] * 1e6:.1f} us, "
                            f"numpy {per_step[1] * 1e6:.1f} us, "
                            f"ratio {per_step[1] / per_step[0]:.1f}x")
            report.note(f"max |modes difference| {np.abs(ours['modes'] - theirs[0]).max():.2e}")
