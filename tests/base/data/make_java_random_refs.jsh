// Reference draws of java.util.Random for tests/base/java_random_test.cpp.
// Run: jshell -R-Dout=java_random_refs.inc make_java_random_refs.jsh
// Per seed and operation, a fresh generator makes 10,000 draws; printed are
// the first 8 and an FNV-style hash of all of them (h = (h ^ v) * 0x100000001B3,
// v the draw as a long: ints sign-extended, booleans 0/1, doubles' raw bits).
import java.util.*;
import java.util.function.*;
import java.io.*;

long[] seeds = {0L, 42L, -1L, Long.MAX_VALUE, (long) (int) 0x9E3779B9};
String[] ops = {"next32", "nextInt1", "nextInt16", "nextInt1073741824", "nextInt10",
                "nextInt2147483647", "nextLong", "nextBoolean", "nextDouble", "nextGaussian"};
// The segmentation's landmark draws: its default seed and a negative one.
long[] intSeeds = {1216L, -5L};
String[] intOps = {"nextInt1", "nextInt7", "nextInt64", "nextInt100", "nextInt2147483647"};

long draw(Random r, String op) {
  if (op.startsWith("nextInt")) return r.nextInt(Integer.parseInt(op.substring(7)));
  switch (op) {
    case "next32": return r.nextInt();  // next(32)
    case "nextLong": return r.nextLong();
    case "nextBoolean": return r.nextBoolean() ? 1 : 0;
    case "nextDouble": return Double.doubleToRawLongBits(r.nextDouble());
    case "nextGaussian": return Double.doubleToRawLongBits(r.nextGaussian());
  }
  throw new IllegalArgumentException(op);
}

void writeRows(PrintWriter out, long[] seeds, String[] ops) {
  for (long seed : seeds) {
    for (String op : ops) {
      Random r = new Random(seed);
      long h = 0xcbf29ce484222325L;
      StringBuilder first = new StringBuilder();
      for (int i = 0; i < 10000; i++) {
        long v = draw(r, op);
        if (i < 8) first.append(i == 0 ? "" : ", ").append("0x").append(Long.toHexString(v)).append("ull");
        h = (h ^ v) * 0x100000001B3L;
      }
      out.println("    {" + seed + "ll, \"" + op + "\", {" + first + "}, 0x" + Long.toHexString(h) + "ull},");
    }
  }
}

try (PrintWriter out = new PrintWriter(new FileWriter(System.getProperty("out")))) {
  out.println("// Made by make_java_random_refs.jsh (java.util.Random, " + System.getProperty("java.version") + "); do not edit.");
  out.println("struct JavaRandomRef { long long seed; const char* op; unsigned long long first[8]; unsigned long long hash; };");
  out.println("const JavaRandomRef kJavaRandomRefs[] = {");
  writeRows(out, seeds, ops);
  writeRows(out, intSeeds, intOps);
  out.println("};");
}
/exit
