// The one source of the programs that hold the tests' precompiled headers
// (their main is GoogleTest's).
