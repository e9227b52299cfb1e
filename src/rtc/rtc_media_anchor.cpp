// Keeps each rtc library non-empty while its folders fill up.
