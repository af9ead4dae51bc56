default
{
    state_entry() { llSay(0, "a<b & \"c\""); /* x
y */ float f = 1.5e-3; }
}
