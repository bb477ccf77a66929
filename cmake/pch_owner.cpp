// Compiled only so that its target builds the precompiled header every other
// unit of its kind reuses (cmake/PrecompiledHeaders.cmake).
