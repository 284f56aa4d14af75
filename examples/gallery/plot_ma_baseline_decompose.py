"""
Moving-average baseline: ``ma_baseline_decompose``
==================================================

The monthly CO2 record less its straight line, with a 13-month centred moving
average and a twelve-month season:

.. code-block:: python

    line = straight_line(co2_monthly)
    qn.ma_baseline_decompose(co2_monthly - line, 13, 12)

The trend is a centred 13-month moving average (plus the straight line taken
out beforehand, so that the zero padding at the ends does not bend it); the
season is the mean deviation of each calendar month from it. A residual without
structure says that one fixed yearly profile describes the series well.
"""

import _quorix_native as qn
from gallery_data import co2_monthly, straight_line, three_panels

dates, y = co2_monthly()
line = straight_line(y)
result = qn.ma_baseline_decompose(y - line, 13, 12)
fig, _ = three_panels(dates, y, result, "ma_baseline_decompose: monthly CO2 less its straight line, "
                      "window 13, period 12", trend=line + result["trend"], units="ppm")
