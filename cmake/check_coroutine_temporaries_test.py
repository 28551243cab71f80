#!/usr/bin/env python3
"""The coroutine temporaries check on small pieces of code: what it must find, and what it must
leave alone."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_coroutine_temporaries import check_text  # noqa: E402

# (name, code, lines with a finding)
CASES = [
    # Default arguments on functions returning a task.
    ("default argument", "Task<Result<void>> install_update(UpdateOffer offer, InstallContext context = {});", [1]),
    ("default on a definition", "asio::awaitable<int> take(int a,\n    Ctx c = Ctx{}) { co_return 1; }", [1]),
    ("default of a plain value", "Task<void> sleep(std::chrono::seconds s = 5s);", [1]),
    ("qualified name", "Task<void> Vcam::leave(bool now = false) {}", [1]),
    ("no default", "Task<void> run_updater(shell::App app, UpdateTaskHooks hooks);", []),
    ("comparison in a default-free signature", "Task<void> f(std::enable_if_t<(N >= 2)> * p);", []),
    ("default on a plain function", "Result<void> setup_app(const App& app, Hooks hooks = {});", []),
    ("a std::function of a task", "std::function<Task<void>(std::chrono::seconds)> sleep = sleep_seconds;", []),
    # Brace initialisers in a full-expression with co_await.
    ("aggregate argument", "auto r = co_await take(1, Ctx{});", [1]),
    ("empty braces as an argument", "co_await send(Message{.id = 1}, {});", [1]),
    ("designated initialiser over lines", "auto r = co_await http_get(\n    HttpRequest{\n      .url = u},\n    config);", [2]),
    ("temporary beside the await", "int r = use(Ctx{}) + co_await ready();", [1]),
    ("await inside an initialiser", "auto r = Pair{co_await a(), 2};", [1]),
    ("yield", "co_yield Frame{w, h};", [1]),
    ("condition of a while", "while (auto e = co_await next(Filter{})) {\n  use(e);\n}", [1]),
    ("named variable", "Ctx c{};\nauto r = co_await take(1, std::move(c));", []),
    ("parenthesised temporary", "auto r = co_await take(1, Ctx());", []),
    ("block after the condition", "while (auto e = co_await events.next()) {\n  Ctx c{};\n}", []),
    ("if block", "if (co_await ready()) { return Ctx{}; }", []),
    ("lambda body", "co_await spawn([&]() -> Task<void> { Ctx c{}; co_return; });", []),
    ("lambda without parameters", "co_await post([] { run(Ctx{}); });", []),
    ("await inside a lambda body", "spawn([&]() -> Task<void> {\n  co_await f(Ctx{});\n});", [2]),
    ("braces in a comment or string", "co_await f(\"{x}\"); // Ctx{}\n", []),
    ("statement after the await", "co_await ready();\nauto c = Ctx{};", []),
    ("await in a case", "switch (k) { case 1: co_await f(); break; }", []),
]


class CheckTest(unittest.TestCase):
    def test_cases(self):
        for name, code, lines in CASES:
            with self.subTest(name):
                found = [line for line, _ in check_text(code)]
                self.assertEqual(found, lines, check_text(code))

    def test_the_message_says_what_to_do(self):
        [(_, message)] = check_text("co_await take(Ctx{});")
        self.assertIn("make it a named variable first", message)


if __name__ == "__main__":
    unittest.main()
