# The source files a unity build compiles on their own (TarnTargets.cmake's
# tarn_unity): each defines a file-local name (in an anonymous namespace) that
# another file of its folder defines too, or that would hide a name another
# file uses, so the two cannot share a translation unit. Paths from the
# project's root; after each, the name and the file it clashes with.
set(TARN_UNITY_SEPARATE
)
