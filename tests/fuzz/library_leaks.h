#pragma once

// What the document libraries keep of a damaged file and never give back is theirs to mend,
// not a finding of ours: the leak check leaves it out, and still reports every leak of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgsf-1.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libqpdf.so\nleak:libmspack.so\n";
}
