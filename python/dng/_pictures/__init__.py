"""Pictures out: ICC profiles of the output spaces (icc), pictures saved
with their profile and the capture's Exif (save), and a file shown in a
notebook (summary). Imports the rooms below it."""
