/* The routine LOUD; the install tests edit its mark. */
return translate(arg(1)) || '!'
