"""Rendering: develop's plan and its execution (develop), the colour model
and its data tables (colour, cmf_data, tone_data), and semantic masks
scaled to the image (mask_scale). Imports the reading room below it."""
