// Shown when the program was built without the front-end: says so, and keeps
// the shell's channel usable for its own tests.
const root = document.getElementById('root');
const title = document.createElement('h1');
title.textContent = 'Murvanto';
const note = document.createElement('p');
note.textContent = 'Esta compilación no incluye la interfaz. / This build does not include the front-end.';
root.append(title, note);
