# End-to-end tests of the languages table: a right and a wrong solution in each language this
# machine has (a language not installed is skipped, saying so), built and run in the box where
# bwrap works; a table of the organiser's own; a missing compiler named with its package.
import os
import shutil
from typing import Dict, Tuple

from kit_judge.languages import table
from kit_judge_test import A, WA, Case, bwrap_works, write, write_test

# The sum of the two numbers of the input, right then off by one, in each language.
PAIRS: Dict[str, Tuple[Tuple[str, str], Tuple[str, str]]] = {
    # Right: a class Main in a file of another name; wrong: a public class named as its file.
    "java": (("sum.java", "import java.util.*;\nclass Main { public static void main(String[] a) {"
                          " Scanner s = new Scanner(System.in);"
                          " System.out.println(s.nextLong() + s.nextLong()); } }\n"),
             ("wrong.java", "import java.util.*;\npublic class wrong { public static void "
                            "main(String[] a) { Scanner s = new Scanner(System.in);"
                            " System.out.println(s.nextLong() + s.nextLong() + 1); } }\n")),
    "kotlin": (("sum.kt", "fun main() {\n  val (a, b) = readLine()!!.trim().split(\" \")"
                          ".map { it.toLong() }\n  println(a + b)\n}\n"),
               ("wrong.kt", "fun main() {\n  val (a, b) = readLine()!!.trim().split(\" \")"
                            ".map { it.toLong() }\n  println(a + b + 1)\n}\n")),
    "rust": (("sum.rs", "use std::io::Read;\nfn main() { let mut s = String::new(); "
                        "std::io::stdin().read_to_string(&mut s).unwrap(); let v: Vec<i64> = "
                        "s.split_whitespace().map(|x| x.parse().unwrap()).collect(); "
                        "println!(\"{}\", v[0] + v[1]); }\n"),
             ("wrong.rs", "fn main() { println!(\"0\"); }\n")),
    "go": (("sum.go", "package main\n\nimport \"fmt\"\n\nfunc main() {\n\tvar a, b int64\n"
                      "\tfmt.Scan(&a, &b)\n\tfmt.Println(a + b)\n}\n"),
           ("wrong.go", "package main\n\nimport \"fmt\"\n\nfunc main() { fmt.Println(0) }\n")),
    "c": (("sum.c", "#include <stdio.h>\nint main(void) { long a, b; scanf(\"%ld %ld\", &a, &b);"
                    " printf(\"%ld\\n\", a + b); return 0; }\n"),
          ("wrong.c", "int main(void) { return 0; }\n")),
}
PYTHON_PAIR = (("sum.py", "a, b = map(int, input().split())\nprint(a + b)\n"),
               ("wrong.py", "import sys\nprint(sum(map(int, sys.stdin.read().split())) + 1)\n"))


class LanguagesTest(Case):
    sandbox = bwrap_works()

    def setUp(self) -> None:
        super().setUp()
        write_test(self.path("tests"), "1", "2 3\n", "5\n")
        write_test(self.path("tests"), "2", "40 -2\n", "38\n")

    def judged_pair(self, code: str, pair: Tuple[Tuple[str, str], Tuple[str, str]],
                    *options: str) -> None:
        """The right solution of PAIR accepted on every test, the wrong one on none."""
        (right, right_text), (wrong, wrong_text) = pair
        folder = self.path(code)
        write(os.path.join(folder, right), right_text)
        write(os.path.join(folder, wrong), wrong_text)
        verdicts, result = self.judged(*options, self.path("tests"), folder)
        self.assertEqual({right: {"1": A, "2": A}, wrong: {"1": WA, "2": WA}},
                         {name: {test: record["verdict"] for test, record in tests.items()}
                          for name, tests in verdicts.items()}, result.stdout + result.stderr)

    def test_each_installed_language_judges_its_right_and_wrong_solution(self) -> None:
        for code, pair in PAIRS.items():
            with self.subTest(code):
                language = next(language for language in table().languages
                                if language.code == code)
                if language.missing():
                    self.skipTest(language.missing())
                self.judged_pair(code, pair)

    def test_an_organisers_table_comes_first_pypy_for_python(self) -> None:
        if not shutil.which("pypy3", path="/usr/bin:/bin"):
            self.skipTest("pypy3 is not installed (apt-get install pypy3)")
        languages = self.path("languages.yaml")
        # Its version on standard error tells which interpreter ran.
        write(languages, "pypy3:\n  name: PyPy 3\n  files: [.py]\n  needs: pypy3\n"
              "  compile: [pypy3, -c, 'pass']\n"
              "  run: [pypy3, -B, -c, 'import sys; print(sys.version, file=sys.stderr); "
              "exec(open(sys.argv[1]).read())', '{main}']\n")
        self.judged_pair("pypy3", PYTHON_PAIR, "--languages", languages, "--keep-output", "4K",
                         "-w", self.path("work"))
        with open(self.path("work", "sum.py.session", "runs", "1", "stderr.txt")) as file:
            self.assertIn("PyPy", file.read())

    def test_what_cannot_be_judged_is_refused_named_and_left_out_of_a_folder(self) -> None:
        languages = self.path("languages.yaml")
        write(languages, "zz:\n  name: Zed\n  files: [.zz]\n  needs: kit-test-no-such-zzc\n"
              "  package: zed-compiler\n  compile: [kit-test-no-such-zzc, -o, '{binary}', "
              "'{files}']\n  run: ['{binary}']\n")
        folder = self.path("mixed")
        write(os.path.join(folder, "a.zz"), "print 1\n")
        write(os.path.join(folder, "b.txt"), "notes\n")
        write(os.path.join(folder, "sum.py"), PYTHON_PAIR[0][1])
        missing = "a Zed source, and kit-test-no-such-zzc is not installed (apt-get install " \
                  "zed-compiler)"
        for path, reason in ((os.path.join(folder, "a.zz"), missing),
                             (os.path.join(folder, "b.txt"), "a .txt file that is neither a "
                              "source kit-judge builds (.zz, .cpp")):
            with self.subTest(path):
                result = self.kit_judge("--languages", languages, self.path("tests"), path)
                self.assertEqual(2, result.returncode, result.stderr)
                self.assertIn(f"{path}: {reason}", result.stderr)
                self.assertEqual("", result.stdout)
        verdicts, result = self.judged("--languages", languages, self.path("tests"), folder)
        self.assertEqual(["sum.py"], list(verdicts))
        self.assertIn(f"{folder}/a.zz: {missing}: left out", result.stderr)

    def test_a_bad_table_stops_before_anything_runs(self) -> None:
        for text, said in (
                ("c:\n  name: C\n  files: [.c]\n  compiel: [cc]\n  run: [x]\n",
                 "c.compiel: not a key of a languages table; did you mean c.compile?"),
                ("c:\n  name: C\n  files: [c]\n  compile: [cc]\n  run: [x]\n",
                 "c.files: is not a list of endings, each beginning with a dot"),
                ("c:\n  name: C\n  files: [.d/c]\n  compile: [cc]\n  run: [x]\n",
                 "c.files: is not a list of endings, each beginning with a dot"),
                ("c:\n  name: C\n  files: [.c]\n  compile: [cc, '{source}']\n  run: [x]\n",
                 "c.compile: '{source}' holds a placeholder that is not one of"),
                ("c:\n  name: C\n  files: [.c]\n  run: [x]\n", "c: its compile not given"),
                ("c: [\n", "not YAML that kit-judge reads")):
            with self.subTest(said):
                languages = self.path("languages.yaml")
                write(languages, text)
                result = self.kit_judge("--languages", languages, self.path("tests"),
                                        self.path("tests"))
                self.assertEqual(2, result.returncode, result.stderr)
                self.assertIn(f"{languages}: ", result.stderr)
                self.assertIn(said, result.stderr)


class UnsandboxedLanguagesTest(LanguagesTest):
    """The same builds without the box, where the build's folder is a host folder."""
    sandbox = False
