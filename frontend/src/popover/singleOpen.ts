// At most one floating menu or popover is open in the page: opening one closes
// whichever was open, so two can never stack over each other.
let current: (() => void) | null = null;

// Closes the open one (unless it is this one) and records this one as open.
export function claimOpen(close: () => void): void {
  if (current && current !== close) current();
  current = close;
}

// Forgets this one when it closes or goes away.
export function releaseOpen(close: () => void): void {
  if (current === close) current = null;
}
