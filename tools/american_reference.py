#!/usr/bin/env python3
"""Reference American put prices, computed independently of the engine's code and tables.

The early-exercise boundary B(tau) of the put solves the integral equation B = K N(B) / D(B)
(density form, both sides discounted), with N and D integrals over the boundary's past. Here it is
represented by ln(B/X)^2 at 2m+1 Chebyshev-Lobatto points in sqrt(tau/T), the integrals are taken
by plain Gauss-Legendre rules after the substitutions tau - u = tau w^2 (premium: tau = T v^2),
which remove the square-root singularities, and the nodes are iterated to a fixed point in double
precision with the platform's exp and erfc. Two resolutions are printed; their agreement bounds
the discretisation error.

Writes tests/american/data/reference_put.txt: one line per option
"S K T r q sigma price" (price with 17 significant digits)."""
import math
import os

SQRT2 = math.sqrt(2.0)


def gauss_legendre(n):
    xs, ws = [], []
    for i in range(n):
        z = math.cos(math.pi * (i + 0.75) / (n + 0.5))
        for _ in range(100):
            p0, p1 = 1.0, z
            for k in range(2, n + 1):
                p0, p1 = p1, ((2 * k - 1) * z * p1 - (k - 1) * p0) / k
            dp = n * (z * p1 - p0) / (z * z - 1)
            dz = p1 / dp
            z -= dz
            if abs(dz) < 1e-16:
                break
        p0, p1 = 1.0, z
        for k in range(2, n + 1):
            p0, p1 = p1, ((2 * k - 1) * z * p1 - (k - 1) * p0) / k
        dp = n * (z * p1 - p0) / (z * z - 1)
        xs.append(z)
        ws.append(2 / ((1 - z * z) * dp * dp))
    return xs, ws


def on_unit(n):
    xs, ws = gauss_legendre(n)
    return [(x + 1) / 2 for x in xs], [w / 2 for w in ws]


def Phi(x):
    return 0.5 * math.erfc(-x / SQRT2)


def phi(x):
    return math.exp(-0.5 * x * x) / math.sqrt(2 * math.pi)


class Interp:
    def __init__(self, m):
        self.x = [-math.cos(math.pi * j / m) for j in range(m + 1)]
        self.lam = [(-1.0) ** j * (0.5 if j in (0, m) else 1.0) for j in range(m + 1)]

    def weights(self, z):
        for j, xj in enumerate(self.x):
            if z == xj:
                return [1.0 if t == j else 0.0 for t in range(len(self.x))]
        w = [l / (z - xj) for l, xj in zip(self.lam, self.x)]
        s = sum(w)
        return [v / s for v in w]


def put_price(S, K, T, r, q, s, m, nq, npm):
    X = K * min(1.0, r / q) if q > 0 else K
    cheb = Interp(m)
    sq = [(x + 1) / 2 for x in cheb.x]  # sqrt(tau / T) at the nodes
    wq, wwq = on_unit(nq)
    H = [0.0] * (m + 1)
    # start: X exp(-sigma sqrt(tau))
    for j in range(1, m + 1):
        H[j] = (s * math.sqrt(T) * sq[j]) ** 2
    # interpolation rows for the integration points of each node
    rows = {}
    for j in range(1, m + 1):
        for k, w in enumerate(wq):
            su = sq[j] * math.sqrt(1 - w * w)  # sqrt(u / T), u = tau (1 - w^2)
            rows[(j, k)] = cheb.weights(2 * su - 1)

    def boundary_at(row, Hs):
        h = sum(a * b for a, b in zip(row, Hs))
        return X * math.exp(-math.sqrt(h)) if h > 0 else X

    for sweep in range(200):
        newH = [0.0] * (m + 1)
        for j in range(1, m + 1):
            tau = T * sq[j] ** 2
            st = math.sqrt(tau)
            B = X * math.exp(-math.sqrt(H[j])) if H[j] > 0 else X
            v = s * st
            dp = (math.log(B / K) + (r - q) * tau) / v + v / 2
            dm = dp - v
            n_int = 0.0
            d_int = 0.0
            for k, (w, ww) in enumerate(zip(wq, wwq)):
                Bu = boundary_at(rows[(j, k)], H)
                dt_ = tau * w * w  # tau - u
                vk = s * st * w
                if vk == 0:
                    continue
                dpk = (math.log(B / Bu) + (r - q) * dt_) / vk + vk / 2
                dmk = dpk - vk
                # du / sqrt(tau - u) = 2 sqrt(tau) dw ; du = 2 tau w dw
                n_int += ww * math.exp(-r * dt_) * phi(dmk) * 2.0 * st / s
                d_int += ww * math.exp(-q * dt_) * (Phi(dpk) * 2 * tau * w + phi(dpk) * 2.0 * st / s)
            N = math.exp(-r * tau) * phi(dm) / v + r * n_int
            D = math.exp(-q * tau) * (Phi(dp) + phi(dp) / v) + q * d_int
            f = K * N / D
            z = math.log(f / X)
            newH[j] = z * z if z < 0 else 0.0
        change = max(abs(a - b) for a, b in zip(newH, H))
        H = newH
        if change < 1e-16:
            break

    def european(S, K, T, r, q, s):
        v = s * math.sqrt(T)
        d1 = (math.log(S / K) + (r - q) * T) / v + v / 2
        d2 = d1 - v
        return K * math.exp(-r * T) * Phi(-d2) - S * math.exp(-q * T) * Phi(-d1)

    pv, pw = on_unit(npm)
    prem = 0.0
    for v_, w_ in zip(pv, pw):
        tau = T * v_ * v_  # boundary time to expiry; time from now t = T - tau
        t = T - tau
        if t <= 0:
            continue
        B = boundary_at(cheb.weights(2 * v_ - 1), H)
        vv = s * math.sqrt(t)
        dp = (math.log(S / B) + (r - q) * t) / vv + vv / 2
        dm = dp - vv
        prem += w_ * 2 * T * v_ * (r * K * math.exp(-r * t) * Phi(-dm) - q * S * math.exp(-q * t) * Phi(-dp))
    return european(S, K, T, r, q, s) + prem


CASES = [
    (100.0, 100.0, 1.0, 0.05, 0.0, 0.2),
    (90.0, 100.0, 0.5, 0.03, 0.01, 0.35),
    (100.0, 80.0, 3.0, 0.06, 0.02, 0.15),
]


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = os.path.join(root, "tests", "american", "data", "reference_put.txt")
    lines = []
    for c in CASES:
        a = put_price(*c, m=48, nq=96, npm=192)
        b = put_price(*c, m=64, nq=128, npm=256)
        print(c, repr(a), repr(b), "difference", b - a)
        lines.append(" ".join(repr(x) for x in c) + " " + "%.17g" % b)
    with open(out, "w") as f:
        f.write("# S K T r q sigma price (tools/american_reference.py)\n")
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
