// Generators with C-style heads, comprehensions in parentheses, let with repeats and bare values,
// each over plain values and escaped characters.
echo([for (i = 1, n = 1; i <= 4; i = i + 1, n = (n + i) * i) [i, n]]);
echo([for (a = [0:3]) if (a < 2) (if (a < 1) a) else -a]);
echo(let () 1, let (a = 2, a = 3) a, [each 5, each undef, each "ab", each [1:3]]);
let (7, 8, ) echo("\u2191\x41\U01f600\u12\x80");
linear_extrude(1) polygon([for (i = 0; i < 6; i = i + 1) [cos(i * 60), sin(i * 60)]]);
