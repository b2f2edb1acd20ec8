"""Seeded CSV files of every structure a file's head can have, each written
beside what it must open as.

What a file opens as is worked out here, never asked of the reader: python's
csv module reads the records (with the file's delimiter, a BOM removed) and
the rule below gives every record one role, the header, a row, a blank line,
or a line skipped as a title or a remark:

- A remark is a record whose first line begins with "#" (after spaces and
  tabs) and which does not split into the header's number of fields. A "#"
  line that does is a row, or, as the first line that is not a remark, the
  header.
- A line above the header is a title only where it has fewer fields than the
  rows and the line below it reads as a header: every field filled, and none
  of them a value of its column's type where that type is not text.
  Otherwise the short line is the header.
- A header one field shorter than every row names the rows' names "column0";
  any other shortfall names the last columns "column<place>"; a taken name
  gets "_1", "_2" ... added. Rows shorter than the names are padded.

Every file is also written from an intent (which lines are titles, remarks,
the header, the rows); a draw whose intent the rule reads otherwise is drawn
again, so no file stands where the rule's wording could be read two ways.
The notice ends by counting the rows the writer wrote with fewer fields than
the table (blank lines and remarks are no rows), never by asking the rule.

Where nothing in a file tells, a reader takes the topmost line that may be
the header, and a title above a header shorter than the rows may be it as
much as the header. The constraints placed, each where no reader could tell
the truth:

1. Over a header shorter than the rows that shows nothing (no column its
   line would fill, read as a row, that the rows fill with numbers or dates
   alone, "NA" counted as text), no title is drawn: the title, a line of
   names as much as the header, would be the header, the header's own line
   a short row.
2. Under a header two fields or more shorter than the rows, the first row
   holds a number or a date in a column the rows fill with numbers or dates
   alone: a first row of text and empty cells is a header as much (its empty
   names made), the short line above it a title.

    structure_files.py OUT --seed N --count K    K generated files
    structure_files.py OUT --fixtures            the fixed files

writes OUT/f<i>.csv and OUT/expected.txt, one block per file:

    file <name> <delimiter in hex> <tags, comma separated>
    names <cell> ...
    row <cell> ...
    title <line>
    remark <line>
    notice <cell>
    end

a cell being "-" for a missing or empty value (the engine reads an empty
field as NULL) and "=" followed by the value's UTF-8 bytes in hex otherwise.

Values are written so that their text survives the engine's typing: whole
numbers without leading zeros, decimals of one fraction digit, ISO dates,
true/false and words; the test compares numbers as numbers for the few fixed
files that hold other forms.
"""

import argparse
import csv
import os
import random
import re

BOM = '\ufeff'
INT_RE = re.compile(r'[+-]?[0-9]+')
NUM_RE = re.compile(r'[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?')
DATE_RE = re.compile(r'[0-9]{4}-[0-9]{2}-[0-9]{2}')
BOOLS = {'true', 'false'}

# ---------------------------------------------------------------- the rule


class Record:
    def __init__(self, line, fields, first_line):
        self.line = line            # the physical line its first byte is on, from 1
        self.fields = fields
        self.marked = first_line.lstrip(' \t').startswith('#')


def read_records(text, delimiter):
    """Every record python reads, with the line it starts on."""
    if text.startswith(BOM):
        text = text[1:]
    lines = [line for line in re.split(r'(?<=\n)', text) if line]
    taken = []

    def feed():
        for line in lines:
            taken.append(line)
            yield line

    reader = csv.reader(feed(), delimiter=delimiter)
    records = []
    while True:
        before = reader.line_num
        taken.clear()
        try:
            fields = next(reader)
        except StopIteration:
            break
        records.append(Record(before + 1, fields, taken[0] if taken else ''))
    return records


def column_type(values):
    filled = [v.strip() for v in values if v is not None and v.strip() != '']
    if not filled:
        return 'text'
    if all(v.lower() in BOOLS for v in filled):
        return 'boolean'
    if all(NUM_RE.fullmatch(v) for v in filled):
        return 'number'
    if all(DATE_RE.fullmatch(v) for v in filled):
        return 'date'
    return 'text'


def of_type(value, kind):
    v = value.strip()
    if kind == 'number':
        return NUM_RE.fullmatch(v) is not None
    if kind == 'date':
        return DATE_RE.fullmatch(v) is not None
    if kind == 'boolean':
        return v.lower() in BOOLS
    return False


def reads_as_header(record, rows):
    if not all(f.strip() for f in record.fields):
        return False
    for place, field in enumerate(record.fields):
        kind = column_type([r.fields[place] if place < len(r.fields) else None for r in rows])
        if kind != 'text' and of_type(field, kind):
            return False
    return True


def made_name(base, taken):
    name, n = base, 1
    while name in taken:
        name = '%s_%d' % (base, n)
        n += 1
    taken.add(name)
    return name


def number_list(numbers):
    words = [str(n) for n in numbers]
    if len(words) > 10:
        return ', '.join(words[:10]) + ' y %d más' % (len(words) - 10)
    if len(words) == 1:
        return words[0]
    return ', '.join(words[:-1]) + ' y ' + words[-1]


def skipped_sentence(lines, one, many):
    if not lines:
        return None
    if len(lines) == 1:
        return 'Se omitió la línea %d, %s.' % (lines[0], one)
    return 'Se omitieron las líneas %s, %s.' % (number_list(lines), many)


def padded_sentence(rows):
    if rows == 0:
        return None
    if rows == 1:
        return 'Una fila tenía menos campos que la tabla; se completó con celdas vacías.'
    return '%d filas tenían menos campos que la tabla; se completaron con celdas vacías.' % rows


class Reading:
    """What a file opens as, by the rule."""

    def __init__(self):
        self.roles = {}      # record index -> 'title' | 'remark' | 'header' | 'row'
        self.names = []
        self.rows = []
        self.titles = []
        self.remarks = []
        self.notice = None
        self.doubt = None    # why the rule's wording could be read two ways here


def apply_rule(records, padded):
    out = Reading()
    kept = [i for i, r in enumerate(records) if r.fields]
    if not kept:
        out.doubt = 'no records'
        return out
    # A "#" line at the head is the header where it splits as the first
    # unmarked line below it does; otherwise a remark.
    k = 0
    while k < len(kept) and records[kept[k]].marked:
        below = next((j for j in kept[k + 1:] if not records[j].marked), None)
        if below is not None and len(records[kept[k]].fields) == len(records[below].fields):
            break
        k += 1
    if k == len(kept):
        out.doubt = 'only remarks'
        return out
    above = kept[:k]
    # Titles: short lines over a line that reads as a header. Each is first
    # judged over the rows below the line under it; once the header is
    # found, every title must hold over the table's own rows too.
    def unmarked_below(position):
        return [records[j] for j in kept[position + 1:] if not records[j].marked]

    def is_title(position, rows):
        if position + 1 >= len(kept) or records[kept[position + 1]].marked or not rows:
            return False
        return (len(records[kept[position]].fields) < max(len(r.fields) for r in rows) and
                reads_as_header(records[kept[position + 1]], rows))

    first = k
    while is_title(k, unmarked_below(k + 1)):
        k += 1
    table = unmarked_below(k)
    for position in range(first, k):
        out.roles[kept[position]] = 'title'
        if not is_title(position, table):
            out.doubt = 'a title that the table\'s rows read otherwise'
    if k > first and all(column_type([r.fields[p] if p < len(r.fields) else None for r in table]) == 'text'
                         for p in range(max(len(r.fields) for r in table))):
        out.doubt = 'a title over rows of text alone'
    header = records[kept[k]]
    out.roles[kept[k]] = 'header'
    width = len(header.fields)
    for i in above:
        if len(records[i].fields) == width:
            out.doubt = 'a marked line above splits as the header'
        out.roles[i] = 'remark'
    rows = []
    for i in kept[k + 1:]:
        r = records[i]
        if r.marked and len(r.fields) != width:
            out.roles[i] = 'remark'
        else:
            out.roles[i] = 'row'
            rows.append(r.fields)
    taken = set(header.fields)
    names = list(header.fields)
    made = []
    longest = max((len(r) for r in rows), default=0)
    if rows and all(len(r) == width + 1 for r in rows):
        made = [made_name('column0', taken)]
        names = made + names
        made_sentence = ('Cada fila tiene un campo más que la cabecera: la primera columna, la de los nombres de '
                         'las filas, se llamó %s.' % made[0])
    elif longest > width:
        made = [made_name('column%d' % place, taken) for place in range(width, longest)]
        names += made
        made_sentence = ('La cabecera tiene %d campos menos que las filas: las últimas columnas se llamaron %s.' %
                         (longest - width, ', '.join(made)))
    else:
        made_sentence = None
    out.names = names
    out.rows = [[v if v != '' else None for v in r] + [None] * (len(names) - len(r)) for r in rows]
    out.titles = sorted(records[i].line for i, role in out.roles.items() if role == 'title')
    out.remarks = sorted(records[i].line for i, role in out.roles.items() if role == 'remark')
    sentences = [skipped_sentence(out.titles, 'un título sobre la cabecera', 'títulos sobre la cabecera'),
                 skipped_sentence(out.remarks, 'un comentario que empieza por #', 'comentarios que empiezan por #'),
                 made_sentence, padded_sentence(padded)]
    sentences = [s for s in sentences if s]
    out.notice = ' '.join(sentences) if sentences else None
    return out


# ---------------------------------------------------------------- the files

WORDS = ['red', 'blue', 'alpha', 'note', 'Madrid', 'uno', 'total', 'señal', 'Ann', 'river', 'x y', 'Zürich']
NAMES = ['id', 'name', 'score', 'team', 'city', 'value', 'grade', 'when', 'flag', 'total', 'region', 'kind', 'size']
TITLES = ['Report', 'Sales by region', 'Survey results', 'Export of the league table', 'Informe anual']
KINDS = ['int', 'dec', 'word', 'date', 'bool']


class Line:
    """One record as written: its text (without the line end) and its intended role."""

    def __init__(self, text, role):
        self.text = text
        self.role = role


class Writer:
    def __init__(self, seed):
        self.r = random.Random(seed)

    def chance(self, p):
        return self.r.random() < p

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

    def quoted(self, text):
        return '"' + text.replace('"', '""') + '"'

    def field(self, text, numeric):
        """A plain value as the file's quoting writes it."""
        if text == '':
            return ''
        if self.style == 'all' or (self.style == 'r' and not numeric and text != 'NA'):
            return self.quoted(text)
        return text

    def special(self):
        """A quoted text value holding "#", the delimiter, a quote or a line end."""
        d, e = self.delimiter, self.end
        choices = [('qhash', '# not a comment'), ('qhash', 'x # y'), ('qhash', '#'),
                   ('qhash', 'multi' + e + '# line inside'), ('qdelim', 'a' + d + ' b'),
                   ('qquote', 'say "hi"'), ('qbreak', 'line' + e + 'break')]
        if self.no_breaks:
            choices = [c for c in choices if e not in c[1]]
        tag, text = self.r.choice(choices)
        if e in text:
            self.tags.add('qbreak')
        return tag, self.quoted(text)

    def remark(self, forbidden):
        """A remark whose number of fields python reads is none of `forbidden`."""
        r, d, e = self.r, self.delimiter, self.end
        lead = r.choice(['#', '# ', '## ', '  # ', '#'])
        text = lead + r.choice(['a remark', 'source: league site', 'fileformat', 'note', 'generated'])
        form = r.randrange(5)
        if form == 1:
            text += d + 'more' + d + 'words'
            self.tags.add('remark_delim')
        elif form == 2:
            text = lead + 'say "hi" twice'
            self.tags.add('remark_quote')
        elif form == 3:
            text += d + self.quoted('a' + d + 'b')
            self.tags.add('remark_quote')
        elif form == 4 and not self.no_breaks:
            text += d + self.quoted('first' + e + r.choice(['second', '# second']))
            self.tags.add('remark_multiline')
        while len(self.fields_of(text)) in forbidden:
            text += d + r.choice(WORDS)
        return Line(text, 'remark')

    def fields_of(self, text):
        return next(csv.reader([text + '\n'], delimiter=self.delimiter), [])

    def draw(self):
        r = self.r
        self.tags = set()
        self.delimiter = r.choice([',', ';', '\t', '|'])
        self.tags.add({',': 'comma', ';': 'semicolon', '\t': 'tab', '|': 'pipe'}[self.delimiter])
        self.end = '\r\n' if self.chance(0.25) else '\n'
        if self.end == '\r\n':
            self.tags.add('crlf')
        bom = self.chance(0.15)
        if bom:
            self.tags.add('bom')
        self.style = r.choices(['minimal', 'all', 'r'], [6, 2, 2])[0]
        if self.style != 'minimal':
            self.tags.add('quote_' + self.style)
        shape = r.choices(['equal', 'rownames', 'short', 'long', 'marked'], [30, 18, 14, 14, 16])[0]
        self.tags.add(shape)
        width = r.randint(3 if shape == 'short' else 2, 6)
        if shape == 'rownames':
            header_width = width - 1
        elif shape == 'short':
            header_width = width - r.randint(2, width - 1)
        elif shape == 'long':
            header_width = width + r.randint(1, 3)
        else:
            header_width = width
        ragged = shape == 'equal' and self.chance(0.15)
        if ragged:
            self.tags.add('ragged')
        # The engine's parallel reader cannot pad short rows in a file whose
        # quoted values hold line ends: no such file is drawn.
        self.no_breaks = ragged
        kinds = [r.choices(KINDS, [3, 2, 4, 1, 1])[0] for _ in range(width)]
        if shape == 'rownames':
            kinds[0] = r.choice(['word', 'int'])
        # A short header stands over rows whose first one cannot be a header:
        # a number under numbers in it (constraint 2).
        if shape in ('rownames', 'short') and not any(k in ('int', 'dec') for k in kinds[1:]):
            kinds[r.randrange(1, width)] = 'int'
        numeric_names = shape in ('equal', 'long') and self.chance(0.12)
        titles = 0
        # Nor over short rows: a title's "fewer fields than the rows" would
        # be judged against rows of several widths.
        if shape in ('equal', 'rownames', 'short', 'long') and not numeric_names and not ragged and self.chance(0.4):
            titles = 1 if self.chance(0.8) else 2
            # A title stands over a header of names whose rows tell them
            # apart: some column of another type than text.
            if all(k == 'word' for k in kinds):
                kinds[r.randrange(width)] = 'int'
        # Quoted values holding "#" in the first, a middle or the last column.
        hash_places = []
        if self.chance(0.45):
            place = r.choice([0, width // 2, width - 1])
            self.tags.add(['qhash_first', 'qhash_middle', 'qhash_last'][[0, width // 2, width - 1].index(place)])
            kinds[place] = 'word'
            hash_places.append(place)
        lines = []
        # Remarks above the header.
        forbidden = {header_width, width}
        if ragged:
            forbidden |= set(range(1, width + 1))
        # Remarks stand in about half the files, so that every other shape is
        # also seen without them.
        remarked = self.chance(0.55)
        for _ in range(r.choice([0, 0, 1, 2]) if remarked and (not titles or self.chance(0.5)) else 0):
            # Nor as a title splits: the header would be sought there.
            lines.append(self.remark(forbidden | ({1, 2} if titles else set())))
            self.tags.add('remark_above')
        # Titles.
        for t in range(titles):
            text = r.choice(TITLES)
            if t == titles - 1 and width > 2 and self.chance(0.5):
                text += self.delimiter + ' ' + r.choice(['2020', 'draft', 'all teams'])
                self.tags.add('title_delim')
            lines.append(Line(text, 'title'))
        self.tags.add('title%d' % titles)
        # The header.
        if numeric_names:
            start = r.randint(1990, 2030)
            names = [str(start + i) for i in range(header_width)]
            self.tags.add('numeric_names')
        else:
            names = r.sample(NAMES, header_width)
            if shape in ('rownames', 'short') and self.chance(0.2):
                # A made name is already taken by the header.
                taken = 'column0' if shape == 'rownames' else 'column%d' % header_width
                names[r.randrange(header_width)] = taken
                self.tags.add('made_taken')
        if shape == 'marked':
            names[0] = r.choice(['#', '#CHROM', '# id', '#id'])
        # A "#" name is written bare: quoted, it would not begin with the mark.
        header = self.delimiter.join(n if n.startswith('#') else self.field(n, False) for n in names)
        lines.append(Line(header, 'header'))
        if remarked and self.chance(0.35):
            lines.append(self.remark(forbidden))
            self.tags.add('remark_after_header')
        # The rows.
        count = r.randint(3, 30)
        columns = [[] for _ in range(width)]
        self.padded = 0
        many_remarks = self.chance(0.07)
        first_row_na = self.chance(0.2)
        first_row_empty = self.chance(0.2)
        blanks = self.chance(0.1)
        for row_index in range(count):
            cells = []
            for place, kind in enumerate(kinds):
                text = self.value(kind)
                if self.chance(0.06):
                    text = ''
                if row_index == 0 and first_row_na and place > 0 and kind != 'word' and self.chance(0.6):
                    text = 'NA'
                    self.tags.add('na_first')
                if row_index == 0 and first_row_empty and self.chance(0.4):
                    text = ''
                cell = self.field(text, kind in ('int', 'dec', 'bool') and text != 'NA')
                if place in hash_places and self.chance(0.35):
                    tag, cell = self.special()
                    self.tags.add(tag)
                    text = cell
                elif kind == 'word' and text and self.chance(0.05):
                    tag, cell = self.special()
                    self.tags.add(tag)
                    text = cell
                cells.append(cell)
                columns[place].append(text)
            if row_index == 0 and any(c == '' for c in cells):
                self.tags.add('empty_first')
            if ragged and self.chance(0.2):
                cells = cells[:r.randint(2, width - 1)] if width > 2 else cells
                for place in range(len(cells), width):
                    columns[place].pop()
            if len(cells) < max(width, header_width):
                self.padded += 1
            # A row whose first value begins with "#" where it splits as the header.
            if len(cells) == header_width and kinds[0] == 'word' and row_index > 0 and self.chance(0.05):
                cells[0] = '#' + r.choice(WORDS)
                self.tags.add('marked_row')
            if cells[0].lstrip(' \t').startswith('#') and len(cells) != header_width:
                cells[0] = self.field(self.value('word'), False)
            if remarked and row_index > 0 and (self.chance(0.08) or (many_remarks and self.chance(0.6))):
                lines.append(self.remark(forbidden))
                self.tags.add('remark_among')
            lines.append(Line(self.delimiter.join(cells), 'row'))
            # A blank line among the rows (python reads it as an empty record).
            if blanks and 0 < row_index < count - 1 and self.chance(0.15):
                lines.append(Line('', None))
                self.tags.add('blank_line')
        if remarked and self.chance(0.3):
            lines.append(self.remark(forbidden))
            self.tags.add('remark_end')
        # What the rows show (constraints 1 and 2 above): the columns they
        # fill with numbers or dates alone, "NA" counted as text.
        typed = [any(columns[place]) and all(v == '' or NUM_RE.fullmatch(v) or DATE_RE.fullmatch(v)
                                             for v in columns[place]) for place in range(width)]
        self.untold = False
        if header_width < width:
            # The header's own line, read as a row, fills the first columns.
            shown = any(typed[:header_width])
            self.untold = titles > 0 and not shown
            if shape == 'short':
                first = [column[0] for column in columns]
                self.untold = self.untold or not any(typed[p] and first[p] != '' for p in range(width))
        if sum(1 for l in lines if l.role == 'remark') > 10:
            self.tags.add('remark_many')
        text = (BOM if bom else '') + ''.join(l.text + self.end for l in lines)
        return text, lines


def intended_as_read(lines, reading, records):
    """Whether the rule reads the file as it was written to be read."""
    roles = [reading.roles.get(i) for i in range(len(records))]
    return len(records) == len(lines) and roles == [l.role for l in lines]


def generate(seed, count):
    writer = Writer(seed)
    files = []
    redrawn = 0
    while len(files) < count:
        text, lines = writer.draw()
        if writer.untold:
            redrawn += 1
            continue
        records = read_records(text, writer.delimiter)
        reading = apply_rule(records, writer.padded)
        if reading.doubt or not intended_as_read(lines, reading, records):
            redrawn += 1
            continue
        files.append((text, writer.delimiter, sorted(writer.tags), reading))
    return files, redrawn


# ------------------------------------------------------------ fixed files

def fixtures():
    """The files that lost a header, a row or a value without a word, each with
    the names and skipped lines written out by hand: the rule above must read
    them so, or the generator stops."""
    quoted_all = ('"id","note"\n"1","#"\n"2","x # y"\n# a remark\n"3","# not a comment"\n'
                  '"4","multi\n# line inside"\n"5","ok"\n"6","a, b"\n')
    # (label, text, names, rows, titles, remarks)
    listed = [
        ('hash_last_column', 'id,note\n1,"# not a comment"\n# a remark\n2,ok\n', ['id', 'note'], 2, [], [3]),
        ('hash_inside_last_column', 'id,note\n1,"x # y"\n# a remark\n2,ok\n', ['id', 'note'], 2, [], [3]),
        ('hash_on_a_quoted_second_line', 'id,note\n1,"multi\n# line inside"\n# a remark\n2,ok\n', ['id', 'note'], 2,
         [], [4]),
        ('every_value_quoted', quoted_all, ['id', 'note'], 6, [], [4]),
        ('row_names_na_first', '"score","grade"\n"1",NA,"A"\n"2",6,"B"\n"3",7,"C"\n"4",8,"D"\n',
         ['column0', 'score', 'grade'], 4, [], []),
        ('short_header_empty_first', 'a,b\nx,,\ny,2,3\nz,4,5\n', ['column0', 'a', 'b'], 3, [], []),
        ('one_field_header', 'x y\n15,887 24,651\n23,603 14,076\n', ['x y', 'column1', 'column2'], 2, [], []),
        ('title_with_delimiter', 'Report, 2020\nid,name,score,team,city\n1,a,2,x,y\n',
         ['id', 'name', 'score', 'team', 'city'], 1, [1], []),
    ]
    for header, rows in (('#,Name,Score', '1,Ann,5\n2,Bob,6\n3,Cy,7\n'),
                         ('#CHROM,POS,ID', '1,100,rs1\n2,200,rs2\n3,300,rs3\n'),
                         ('# id,name,n', '1,a,2\n2,b,3\n3,c,4\n')):
        plain = header + '\n# remark\n' + rows
        label = 'marked_header_' + re.sub(r'[^A-Za-z]+', '_', header).strip('_').lower()
        names = header.split(',')
        listed.append((label + '_lf', plain, names, 3, [], [2]))
        listed.append((label + '_crlf', plain.replace('\n', '\r\n'), names, 3, [], [2]))
        listed.append((label + '_bom', BOM + plain, names, 3, [], [2]))
    files = []
    for label, text, names, rows, titles, remarks in listed:
        # None of them holds a row shorter than the table.
        reading = apply_rule(read_records(text, ','), 0)
        assert not reading.doubt, label
        assert (reading.names, len(reading.rows), reading.titles, reading.remarks) == (names, rows, titles, remarks), label
        files.append((text, ',', ['fixture', label], reading))
    return files


# ------------------------------------------------------------ the output

def cell(value):
    return '-' if value is None or value == '' else '=' + value.encode('utf-8').hex()


def write(out_dir, files):
    with open(os.path.join(out_dir, 'expected.txt'), 'w', encoding='ascii') as out:
        for i, (text, delimiter, tags, reading) in enumerate(files):
            name = 'f%05d.csv' % i
            with open(os.path.join(out_dir, name), 'wb') as f:
                f.write(text.encode('utf-8'))
            out.write('file %s %s %s\n' % (name, delimiter.encode().hex(), ','.join(tags)))
            out.write('names %s\n' % ' '.join(cell(n) if n != '' else '=' for n in reading.names))
            for row in reading.rows:
                out.write('row %s\n' % ' '.join(cell(v) for v in row))
            for line in reading.titles:
                out.write('title %d\n' % line)
            for line in reading.remarks:
                out.write('remark %d\n' % line)
            out.write('notice %s\n' % cell(reading.notice))
            out.write('end\n')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('out')
    parser.add_argument('--seed', type=int)
    parser.add_argument('--count', type=int, default=320)
    parser.add_argument('--fixtures', action='store_true')
    args = parser.parse_args()
    if args.fixtures:
        files = fixtures()
    else:
        files, redrawn = generate(args.seed, args.count)
    write(args.out, files)


if __name__ == '__main__':
    main()
