"""Camera profiles as objects users bring, make and carry: Profile, DNG
camera profile (.dcp) files read and written (profile). Imports the writing
room (the block layout) and reading (a block is read by the same parser as
a file's ExtraCameraProfiles)."""

from .profile import Profile, read_profile

__all__ = ["Profile", "read_profile"]
