"""The Markdown tables of the README and docs/ are whole rows.

A row that does not end with a pipe has text run onto it (a paragraph joined to
a table's last line when an edit dropped the line break), which renders as part
of the table and hides the text; code blocks are skipped, their lines are not
tables.
"""
from conftest import ROOT


def _table_rows_run_on(path):
    inside_code = False
    for number, line in enumerate(path.read_text().splitlines(), 1):
        if line.startswith("```"):
            inside_code = not inside_code
        elif not inside_code and line.startswith("|") and not line.rstrip().endswith("|"):
            yield f"{path.relative_to(ROOT)}:{number}"


def test_every_table_row_of_the_docs_ends_its_row():
    pages = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]
    assert [where for page in pages for where in _table_rows_run_on(page)] == []
