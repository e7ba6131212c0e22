/* Shouts its argument through a routine of its own file. */
say loud(arg(1))
