"""Shared code of the workflow tools around the simulator: the simulator's file formats read and
written the way the simulator reads them, its receiver grids walked the way it walks them, and the
polygon normal it computes."""
