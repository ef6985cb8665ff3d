"""Reading: a source held open and parsed once (held), what a caller hands
over turned into one parser call (source), the capture metadata shaped for
users (capture), tags by name (tags, tag_names), the file's images and the
helpers over them (images), and the shapes of the dicts returned (types).
Imports nothing of dng above the C++ core."""
