"""
Singular spectrum analysis: ``ssa_decompose``
=============================================

The monthly Mauna Loa CO2 record split by SSA with a window of three years and
eight components, grouped by their frequencies around a yearly period:

.. code-block:: python

    qn.ssa_decompose(co2_monthly, 36, 8, primary_period=12)

The red line is the sum of the components whose dominant frequency is below a
quarter of one cycle per year, the middle panel the sum of those within a
quarter of that frequency from it; the title lists which of the eight
components went where. The residual keeps the components neither rule took:
here mostly the half-year harmonic (components 3 and 4), which
``season_components=[1, 2, 3, 4]`` would add to the season.
"""

import _quorix_native as qn
from gallery_data import co2_monthly, three_panels

dates, y = co2_monthly()
result = qn.ssa_decompose(y, 36, 8, primary_period=12)
meta = result["meta"]
fig, _ = three_panels(dates, y, result, "ssa_decompose: monthly CO2, window 36, rank 8, period 12: "
                      f"trend {meta['trend_components']}, season {meta['season_components']}", units="ppm")
