# The remaining batch indicators: the recurrence kernels (ATR, MACD, ADX, Keltner), the range,
# session and volatility kernels and their exports, with the exact log ratios they share.
