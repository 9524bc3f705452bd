// The source of the targets that build the precompiled headers; it has no code of its own.
