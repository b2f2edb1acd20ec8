"""Seeded CSV files whose truth is what was written: each file is written
line by line from a plan of what every line is (a title, a note or a remark
above the header, a blank line, the header, a row, a remark among the rows,
a footer note), and that plan is the expectation. No rule of a reader is
applied here: a file opens right when its header's values name its columns,
every row comes back with the values written (a short row padded with empty
cells), and every line above the header and every remark among the rows is
named by the opening's notice.

Each file combines at random:

- above the header: titles and notes of one field, with the delimiter, one
  field shorter than the header, as wide as the table with empty cells (a
  spreadsheet's title row), or one field short of it; "#" remarks; none
  to five of them, blank lines between and before them; a BOM;
- the header: as wide as the rows, one field short (every row begins with
  its name), beginning with "#", of years over numbers, or with an empty
  first name over the rows' names;
- a "#" remark right after the header, among the rows and after them (a
  remark is a record: a quoted value in it carries it onto the next line);
- a first row of NA or of empty cells, short rows, blank lines among the
  rows, a one-field footer note (which may open as a padded row or be
  named);
- quoted values holding "#", the delimiter, a quote, LF and CR LF line ends
  (either in a file of either line end), values written bare, all quoted or
  quoted where text (as R writes them);
- "," ";" tab and "|"; LF and CR LF; tables with typed columns and tables of
  text alone.

The records are written with python's csv module and read back with it
before a file is kept: a file whose records python reads otherwise than
planned is a bug here and stops the run.

The only constraints placed, each where no reader could tell the truth:

1. Where the file shows nothing either way (no column that the rows, and a
   footer note, fill with numbers or dates alone, "NA" counted as text,
   under a name in the header: every column text, or a header of years),
   no line above the header splits into the table's width or one field
   fewer: it, not the header, would be the topmost line that could be the
   header. Where the file shows its header, such lines are drawn.
2. A "#" line among the rows never splits into the table's width, and a row
   whose first value begins with a bare "#" always does: either would be the
   other.
3. Short rows keep two fields at least and are at most a quarter of a
   file's rows: the table's width is the rows' own, and a short row is no
   one-field footer note.
4. An empty name in the header stands over the rows' names (text): over
   numbers, a title above it could read as names as well as the header.
5. Over a header one field short (the rows' names first), no title or
   remark above it splits into the table's width with a value after its
   first field: it would be a header over short rows (the header's own
   line one of them), or the first row, as much as a line above the
   header. A title spread over the columns, its other cells empty, is
   drawn.

Values are written so that their text survives their column's typing:
whole numbers without leading zeros, decimals of one non-zero fraction
digit, ISO dates, true/false, words.

    truth_files.py OUT --seed N --count K

writes OUT/f<i>.csv and OUT/expected.txt, one block per file:

    file <name> <delimiter in hex> <tags, comma separated>
    header <line> <width of the table>
    names <cell> ...        "*" where the reader makes the name
    row <line> <cell> ...   padded with "-" to the table's width
    footer <line> <cell> ...
    named <line>            the notice must name it
    may <line>              the notice may name it (a blank line, a
                            remark's second line)
    padded <rows>           rows written shorter than the table
    end

a cell being "-" for an empty value (the engine reads an empty field as
NULL) and "=" followed by the value's UTF-8 bytes in hex otherwise.
"""

import argparse
import csv
import io
import os
import random

BOM = '\ufeff'

WORDS = ['red', 'blue', 'alpha', 'note', 'Madrid', 'uno', 'total', 'señal', 'Ann', 'river', 'x y', 'Zürich',
         'Mazda RX4', 'AT', 'BE', 'ES']
NAMES = ['id', 'name', 'score', 'team', 'city', 'value', 'grade', 'when', 'flag', 'total', 'region', 'kind', 'size',
         'amount', 'balance', 'POS', 'REF', 'edad', 'ciudad', 'nombre']
TITLES = ['Report', 'Sales by region', 'Survey results', 'Export of the league table', 'Informe anual',
          'Unemployment rate', 'Quarterly report', 'Table 3: sales', 'GDP by year']
NOTES = ['Source: Eurostat', 'Unit: percent', 'Account: 12345678', 'Period: 2024-01', 'Currency: EUR',
         'Owner: A. B.', 'Generated: 2024-02-01', 'Data Source', 'Last Updated Date', 'Fuente: INE']
FOOTERS = ['Source: a survey', 'Note: provisional figures', 'Fuente: INE', 'Source: office of statistics',
           'Total rows may not add up']
REMARKS = ['a remark', 'source: league site', 'fileformat=VCFv4.2', 'note', 'generated', ' clean']
KINDS = ['int', 'dec', 'word', 'date', 'bool']
TYPED = ('int', 'dec', 'date')


class Line:
    """One record as planned: its role, its fields as python reads them, its
    bytes (without the line end) and, for rows, the values it must open with."""

    def __init__(self, role, fields, text):
        self.role = role
        self.fields = fields
        self.text = text
        self.line = 0


class Writer:
    def __init__(self, seed):
        self.r = random.Random(seed)

    def chance(self, p):
        return self.r.random() < p

    # ------------------------------------------------------------ writing

    def written(self, value, how):
        """One field as the file writes it: 'min' quoted only where needed,
        'all' always, 'bare' never (a value that needs no quotes)."""
        if value == '':
            return ''
        if how == 'bare':
            return value
        out = io.StringIO()
        csv.writer(out, delimiter=self.delimiter, lineterminator='\n',
                   quoting=csv.QUOTE_ALL if how == 'all' else csv.QUOTE_MINIMAL).writerow([value])
        return out.getvalue()[:-1]

    def how(self, text_value):
        if self.style == 'all' or (self.style == 'r' and text_value):
            return 'all'
        return 'min'

    def record(self, role, fields, hows):
        return Line(role, list(fields), self.delimiter.join(self.written(f, h) for f, h in zip(fields, hows)))

    def raw(self, role, text):
        """A line written as it stands, its fields as python reads them."""
        return Line(role, self.fields_of(text), text)

    def fields_of(self, text):
        return next(csv.reader(io.StringIO(text + '\n', newline=''), delimiter=self.delimiter), [])

    # ------------------------------------------------------------ values

    def value(self, kind):
        r = self.r
        if kind == 'int':
            return str(r.randint(-500, 3000))
        if kind == 'dec':
            return '%d.%d' % (r.randint(-50, 99), r.randint(1, 9))
        if kind == 'date':
            return '20%02d-%02d-%02d' % (r.randint(10, 29), r.randint(1, 12), r.randint(1, 28))
        if kind == 'bool':
            return r.choice(['true', 'false'])
        return r.choice(WORDS)

    def line_break(self):
        """A line end inside a quoted value: mostly the file's own, sometimes the other."""
        end = self.end if self.chance(0.7) else ('\n' if self.end == '\r\n' else '\r\n')
        self.tags.add('qbreak_crlf' if end == '\r\n' else 'qbreak_lf')
        return end

    def special(self):
        """A text value holding "#", the delimiter, a quote or a line end (always quoted)."""
        d = self.delimiter
        form = self.r.randrange(8)
        if form == 0:
            return 'qhash', '# not a comment'
        if form == 1:
            return 'qhash', 'x # y'
        if form == 2:
            return 'qhash', '#'
        if form == 3:
            return 'qdelim', 'a' + d + ' b'
        if form == 4:
            return 'qquote', 'say "hi"'
        if form == 5:
            return 'qbreak', 'multi' + self.line_break() + '# line inside'
        if form == 6:
            return 'qbreak', 'end' + self.line_break() + '#'
        return 'qbreak', 'l1' + self.line_break() + 'l2'

    # ------------------------------------------------------------ lines

    def remark(self, forbidden):
        """A "#" line whose number of fields python reads is none of `forbidden`."""
        r, d = self.r, self.delimiter
        lead = r.choice(['#', '# ', '## ', '  # ', '#'])
        text = lead + r.choice(REMARKS)
        form = r.randrange(6)
        if form == 1:
            text += d + 'more' + d + 'words'
            self.tags.add('remark_delim')
        elif form == 2:
            text = lead + 'say "hi" twice'
            self.tags.add('remark_quote')
        elif form == 3:
            text += d + self.written('a' + d + 'b', 'all')
            self.tags.add('remark_quote')
        elif form == 4:
            text += d + self.written('first' + self.line_break() + r.choice(['second', '# second']), 'all')
            self.tags.add('remark_multiline')
        while len(self.fields_of(text)) in forbidden:
            text += d + r.choice(WORDS)
        return self.raw('remark', text)

    def above_line(self, allowed):
        """A title or a note above the header, of a number of fields `allowed` admits."""
        r = self.r
        width, header = self.width, self.header_width
        while True:
            form = r.choice(['one', 'one', 'note', 'delim', 'short_by_one', 'wide', 'wide_less'])
            if form in ('one', 'note'):
                fields = [r.choice(TITLES if form == 'one' else NOTES)]
            elif form == 'delim':
                # A title with the delimiter: "Report, 2020", '"Data Source","World Development Indicators",'.
                fields = [r.choice(TITLES + NOTES)] + [r.choice([' 2020', 'draft', 'all teams', ''])
                                                       for _ in range(r.randint(1, max(1, width - 2)))]
                if fields[-1] == '' and len(fields) == 1:
                    fields.append('x')
            elif form == 'short_by_one':
                fields = [r.choice(TITLES)] + [r.choice(['2020', 'draft', 'all']) for _ in range(header - 2)]
            elif form == 'wide':
                fields = [r.choice(TITLES)] + [''] * (width - 1)
            else:
                fields = [r.choice(TITLES)] + [''] * (width - 2)
            if len(fields) < 1 or len(fields) > width or not allowed(len(fields), form):
                continue
            # A one-field line of an empty value is a blank line.
            if all(f == '' for f in fields):
                continue
            self.tags.add('title_' + form)
            return self.record('title', fields, [self.how(True)] * len(fields))

    # ------------------------------------------------------------ a file

    def draw(self):
        r = self.r
        self.tags = set()
        self.delimiter = r.choice([',', ';', '\t', '|'])
        self.tags.add({',': 'comma', ';': 'semicolon', '\t': 'tab', '|': 'pipe'}[self.delimiter])
        self.end = '\r\n' if self.chance(0.25) else '\n'
        self.tags.add('crlf' if self.end == '\r\n' else 'lf')
        bom = self.chance(0.15)
        if bom:
            self.tags.add('bom')
        self.style = r.choices(['minimal', 'all', 'r'], [6, 2, 2])[0]
        self.tags.add('quote_' + self.style)
        text_only = self.chance(0.15)
        shape = r.choices(['equal', 'rownames', 'marked', 'years', 'empty_name'], [38, 24, 14, 12, 8])[0]
        self.tags.add(shape)
        width = r.randint(3 if shape == 'years' else 2, 6)
        self.width = width
        kinds = [r.choices(KINDS, [3, 2, 4, 1, 1])[0] for _ in range(width)]
        if shape in ('rownames', 'empty_name'):
            kinds[0] = 'word'
        if shape == 'years':
            kinds = ['word'] + [r.choice(['dec', 'dec', 'int'])] * (width - 1)
            text_only = False
        if text_only:
            kinds = ['word'] * width
            self.tags.add('all_text')
        # Quoted values holding "#" in the first, a middle or the last column.
        hash_places = []
        if self.chance(0.4):
            place = r.choice([0, width // 2, width - 1])
            self.tags.add(['qhash_first', 'qhash_middle', 'qhash_last'][[0, width // 2, width - 1].index(place)])
            kinds[place] = 'word'
            hash_places.append(place)
        row_names = shape == 'rownames'
        self.header_width = header_width = width - 1 if row_names else width

        # The rows' values first: what the file shows of its columns.
        count = r.randint(3, 24)
        rows = []
        first_na = self.chance(0.12)
        first_empty = not first_na and self.chance(0.12)
        for index in range(count):
            values = []
            for place, kind in enumerate(kinds):
                v = self.value(kind)
                if self.chance(0.05) and not (row_names and place == 0):
                    v = ''
                values.append(v)
            if index == 0 and first_na:
                self.tags.add('na_first')
                every = self.chance(0.5)
                values = ['NA' if every or (kinds[p] != 'word' and self.chance(0.7)) else v
                          for p, v in enumerate(values)]
            if index == 0 and first_empty:
                self.tags.add('empty_first')
                values = ['' if not (row_names and p == 0) and (self.chance(0.6) or kinds[p] != 'word') else v
                          for p, v in enumerate(values)]
            rows.append(values)
        # Short rows, by their place, and the fields each keeps.
        short = {}
        if width >= 3 and count >= 4 and self.chance(0.25):
            for index in r.sample(range(count), r.randint(1, count // 4)):
                short[index] = r.randint(2, width - 1)
        footer = r.choice(FOOTERS) if self.chance(0.15) else None

        # The header's names.
        if shape == 'years':
            start = r.randint(1990, 2020)
            names = [r.choice(['geo', 'Country', 'geo\\time'])] + [str(start + i) for i in range(width - 1)]
        else:
            names = r.sample(NAMES, header_width)
            if shape == 'marked':
                names[0] = r.choice(['#', '#CHROM', '# id', '#id'])
            if shape == 'empty_name':
                names[0] = ''

        # Whether the file shows its header: a column the rows (and a footer
        # read as a row) fill with numbers or dates alone, under a name.
        shown = False
        offset = 1 if row_names else 0
        for place, kind in enumerate(kinds):
            if place < offset or kind not in TYPED or shape == 'years':
                continue
            column = [v[place] for i, v in enumerate(rows) if place < short.get(i, width)]
            if place == 0 and footer:
                column.append(footer)
            if any(v == 'NA' for v in column) or not any(column):
                continue
            name = names[place - offset]
            if name and not name.lstrip('#').strip().lstrip('-').replace('.', '').isdigit():
                shown = True
        if not shown:
            self.tags.add('fallback')

        def above_allowed(fields, form=''):
            # Over a header one field short, a line as wide as the table is
            # the header over short rows, or the first row, as much as a
            # title; a title spread over the columns, its other cells empty,
            # is neither.
            if row_names and fields == width and form != 'wide':
                return False
            return shown or fields < width - 1

        # Over two columns of text, no title can be told from the header.
        titled = shown or width > 2

        lines = []
        if self.chance(0.1):
            for _ in range(r.randint(1, 2)):
                lines.append(Line('blank', [], ''))
            self.tags.add('blank_top')
        above = r.choice([0, 0, 1, 1, 2, 3]) if self.chance(0.6) else 0
        if above and self.chance(0.05):
            above = 5
        for item in range(above):
            if self.chance(0.25) or not titled:
                lines.append(self.remark({n for n in (width, width - 1) if not above_allowed(n)} | {0}))
                self.tags.add('remark_above')
            else:
                lines.append(self.above_line(above_allowed))
            if item + 1 < above and self.chance(0.15):
                lines.append(Line('blank', [], ''))
                self.tags.add('blank_above')
        self.tags.add('above%d' % min(above, 3))
        if above and self.chance(0.3):
            lines.append(Line('blank', [], ''))
            self.tags.add('blank_above')

        # "#" names are written bare: quoted, they would not begin with the mark.
        lines.append(self.record('header', names,
                                 ['bare' if n.startswith('#') else self.how(True) for n in names]))
        remarked = self.chance(0.45)
        forbidden = {width, 0}
        if remarked and self.chance(0.3):
            lines.append(self.remark(forbidden))
            self.tags.add('remark_after_header')
        blanks = self.chance(0.1)
        many_remarks = remarked and self.chance(0.07)
        for index, values in enumerate(rows):
            hows = [self.how(kinds[p] == 'word' and v != 'NA') for p, v in enumerate(values)]
            values = list(values)
            for place in range(width):
                if values[place] and (place in hash_places and self.chance(0.35) or
                                      kinds[place] == 'word' and self.chance(0.04)):
                    tag, values[place] = self.special()
                    self.tags.add(tag)
                    hows[place] = 'all'
            if index in short:
                values, hows = values[:short[index]], hows[:short[index]]
                self.tags.add('short_rows')
            elif kinds[0] == 'word' and index > 0 and values[0] and self.chance(0.04):
                # A row whose first value begins with "#", as wide as the table.
                values[0] = '#' + r.choice(WORDS)
                hows[0] = 'bare'
                self.tags.add('marked_row')
            if remarked and index > 0 and (self.chance(0.08) or (many_remarks and self.chance(0.6))):
                lines.append(self.remark(forbidden))
                self.tags.add('remark_among')
            line = self.record('row', values, hows)
            # Written bare, a first value of "#" stands only in a row as wide as the table.
            assert len(values) == width or not line.text.lstrip(' \t').startswith('#'), line.text
            lines.append(line)
            if blanks and 0 < index < count - 1 and self.chance(0.15):
                lines.append(Line('blank', [], ''))
                self.tags.add('blank_among')
        if remarked and self.chance(0.3):
            lines.append(self.remark(forbidden))
            self.tags.add('remark_end')
        if footer:
            if self.chance(0.4):
                lines.append(Line('blank', [], ''))
            lines.append(self.record('footer', [footer], [self.how(True)]))
            self.tags.add('footer')
        if sum(1 for l in lines if l.role == 'remark') > 10:
            self.tags.add('remark_many')
        text = (BOM if bom else '') + ''.join(l.text + self.end for l in lines)
        number = 1
        for l in lines:
            l.line = number
            number += l.text.count('\n') + 1
        return text, lines, row_names


def check_written(text, delimiter, lines):
    """Python's csv module reads every planned record back, on its line."""
    reader = csv.reader(io.StringIO(text[1:] if text.startswith(BOM) else text, newline=''), delimiter=delimiter)
    for l in lines:
        before = reader.line_num
        record = next(reader)
        assert record == l.fields, (l.role, record, l.fields, text)
        assert before + 1 == l.line, (l.role, before, l.line, text)
    assert next(reader, None) is None, text


def cell(value):
    return '-' if value == '' else '=' + value.encode('utf-8').hex()


def expectation(name, delimiter, tags, lines, row_names):
    header = next(l for l in lines if l.role == 'header')
    width = len(header.fields) + (1 if row_names else 0)
    out = ['file %s %s %s' % (name, delimiter.encode().hex(), ','.join(sorted(tags))),
           'header %d %d' % (header.line, width),
           'names ' + ' '.join(['*'] * (1 if row_names else 0) +
                               ['*' if n == '' else cell(n) for n in header.fields])]
    padded = 0
    for l in lines:
        if l.role in ('row', 'footer'):
            assert len(l.fields) <= width
            if l.role == 'row' and len(l.fields) < width:
                padded += 1
            out.append('%s %d %s' % (l.role, l.line, ' '.join(cell(v) for v in l.fields + [''] * (width - len(l.fields)))))
        elif l.role in ('title', 'remark'):
            out.append('named %d' % l.line)
        if l.role == 'blank':
            out.append('may %d' % l.line)
        elif l.role == 'remark':
            # The lines a quoted line end carries a remark on to.
            out.extend('may %d' % (l.line + extra) for extra in range(1, l.text.count('\n') + 1))
    out.append('padded %d' % padded)
    out.append('end')
    return '\n'.join(out) + '\n'


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('out')
    parser.add_argument('--seed', type=int, required=True)
    parser.add_argument('--count', type=int, default=320)
    args = parser.parse_args()
    writer = Writer(args.seed)
    with open(os.path.join(args.out, 'expected.txt'), 'w', encoding='ascii') as expected:
        for i in range(args.count):
            text, lines, row_names = writer.draw()
            check_written(text, writer.delimiter, lines)
            name = 'f%05d.csv' % i
            with open(os.path.join(args.out, name), 'wb') as f:
                f.write(text.encode('utf-8'))
            expected.write(expectation(name, writer.delimiter, writer.tags, lines, row_names))


if __name__ == '__main__':
    main()
